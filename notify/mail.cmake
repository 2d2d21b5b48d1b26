# The mail sender: message building, the two server profiles, and the libcurl
# transfer that runs off the window thread.
find_package(CURL REQUIRED)
target_sources(notify PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/MailMessage.h ${CMAKE_CURRENT_LIST_DIR}/MailMessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SmtpTransfer.h ${CMAKE_CURRENT_LIST_DIR}/SmtpTransfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MailProfile.h ${CMAKE_CURRENT_LIST_DIR}/MailProfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MailSender.h ${CMAKE_CURRENT_LIST_DIR}/MailSender.cpp
)
target_link_libraries(notify PRIVATE CURL::libcurl)
