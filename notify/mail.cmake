# The mail sender: message building, the two server profiles, and the libcurl
# transfer that runs off the window thread. libcurl's header is all that is
# needed to build; the library itself is loaded when the first mail goes out.
find_package(CURL REQUIRED)
target_sources(notify PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/MailMessage.h ${CMAKE_CURRENT_LIST_DIR}/MailMessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CurlLibrary.h ${CMAKE_CURRENT_LIST_DIR}/CurlLibrary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SmtpTransfer.h ${CMAKE_CURRENT_LIST_DIR}/SmtpTransfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MailProfile.h ${CMAKE_CURRENT_LIST_DIR}/MailProfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MailSender.h ${CMAKE_CURRENT_LIST_DIR}/MailSender.cpp
)
target_include_directories(notify PRIVATE ${CURL_INCLUDE_DIRS})
target_link_libraries(notify PRIVATE ${CMAKE_DL_LIBS})
