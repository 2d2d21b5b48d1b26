# What `cmake --install` and `cpack -G DEB` ship: the program directory (sentrel, whx3,
# ding.wav and the help pages) kept whole under lib/wardkeep, a bin/sentrel link for the
# PATH, the desktop entry, the icons, and the copyright and changelog Debian asks for. Tests and benchmarks have no install rules and must stay that way.

include(${CMAKE_CURRENT_LIST_DIR}/InstallLayout.cmake)
set(_wardkeep_data ${CMAKE_CURRENT_LIST_DIR}/../data)

# sentrel finds whx3 and ding.wav through its own directory, so the three always go
# to the same place; splitting them over bin/ and share/ would break it.
if(TARGET sentrel)
  install(TARGETS sentrel RUNTIME DESTINATION ${WARDKEEP_INSTALL_PROGRAM_DIR})
else()
  message(WARNING "No sentrel target yet: the install and the package will lack the desktop program")
endif()
install(TARGETS whx3 RUNTIME DESTINATION ${WARDKEEP_INSTALL_PROGRAM_DIR})
install(FILES ${WARDKEEP_PROGRAM_DIR}/ding.wav DESTINATION ${WARDKEEP_INSTALL_PROGRAM_DIR})
# Help and Show Examples open these by their names beside sentrel.
foreach(_page IN LISTS WARDKEEP_PAGES)
  install(FILES ${_wardkeep_data}/${_page} DESTINATION ${WARDKEEP_INSTALL_PROGRAM_DIR})
endforeach()
install(FILES ${WARDKEEP_COPYRIGHT_FILE} ${WARDKEEP_CHANGELOG_GZ} DESTINATION share/doc/wardkeep)
install(FILES ${WARDKEEP_MANPAGE_GZ} DESTINATION share/man/man1)
# Made with the programs, so a build of scripts/run.sh (the target `programs` alone)
# can be installed and packed as it is.
if(TARGET programs)
  add_dependencies(programs package_docs)
endif()

# A relative link made once here and installed as a link, so it stays right under any
# prefix, DESTDIR or CPack staging folder. Qt takes sentrel's directory from /proc/self/exe,
# so started through the link it still sees lib/wardkeep as its directory.
set(_wardkeep_link ${CMAKE_CURRENT_BINARY_DIR}/install-link/sentrel)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/install-link)
file(CREATE_LINK ../${WARDKEEP_INSTALL_PROGRAM_DIR}/sentrel ${_wardkeep_link} SYMBOLIC)
install(FILES ${_wardkeep_link} DESTINATION bin)

# Exec must name the installed sentrel, and the prefix is only known for sure at install
# time (`cmake --install --prefix`), so the entry is written then. CPack's DEB staging
# passes the package prefix with DESTDIR set, so Exec never points into the build tree.
install(CODE "set(_wardkeep_desktop_in \"${_wardkeep_data}/wardkeep.desktop.in\")
set(_wardkeep_desktop_id \"${WARDKEEP_DESKTOP_ID}\")
set(_wardkeep_program_dir \"${WARDKEEP_INSTALL_PROGRAM_DIR}\")")
install(CODE [[
  set(WARDKEEP_INSTALLED_SENTREL "${CMAKE_INSTALL_PREFIX}/${_wardkeep_program_dir}/sentrel")
  set(_entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/${_wardkeep_desktop_id}.desktop")
  message(STATUS "Installing: ${_entry}")
  configure_file("${_wardkeep_desktop_in}" "${_entry}" @ONLY)
  file(CHMOD "${_entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_entry}")
]])

install(FILES ${_wardkeep_data}/icons/wardkeep-16.png
  DESTINATION share/icons/hicolor/16x16/apps RENAME wardkeep.png)
install(FILES ${_wardkeep_data}/icons/wardkeep-32.png
  DESTINATION share/icons/hicolor/32x32/apps RENAME wardkeep.png)
install(FILES ${_wardkeep_data}/icons/wardkeep.svg
  DESTINATION share/icons/hicolor/scalable/apps)

# The Debian package. shlibdeps reads the libraries off the binaries; what is loaded at
# run time without being linked has to be named by hand: Qt's xcb platform plugin and libcurl.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wardkeep)
set(CPACK_PACKAGE_VENDOR "the Wardkeep team")
set(CPACK_PACKAGE_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
set(CPACK_PACKAGE_VERSION_MINOR ${PROJECT_VERSION_MINOR})
if(PROJECT_VERSION_PATCH STREQUAL "")
  set(CPACK_PACKAGE_VERSION_PATCH 0)
else()
  set(CPACK_PACKAGE_VERSION_PATCH ${PROJECT_VERSION_PATCH})
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "watches running programs and sounds an alert when one dies or starts")
set(CPACK_PACKAGE_CONTACT "the Wardkeep team <${WARDKEEP_SUPPORT_MAIL}>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${WARDKEEP_WEB_SITE}")
# CPack puts the summary in front as the synopsis line itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Wardkeep tells you when a program you care about has died, or has started.
You keep a watch list of process names; for each you choose whether its
being found or its being missing raises the alert, whether the name must
match exactly or only in part, and optionally a program to start when the
process is missing, so a crashed program comes back by itself.
.
While monitoring is on, Wardkeep looks at the running processes every few
minutes. The first entry whose condition holds starts its program, plays a
sound, sends an e-mail (to Gmail or your own mail server) and shows an alert
window on top of the other windows. It waits in the notification area, and
monitoring resumes after a restart.
.
The package holds sentrel, the desktop program, whx3, the small player that
sounds its alerts, a chime, and help pages that open in the web browser.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is loaded when the first mail goes out, not linked, so shlibdeps
# cannot see it either.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libcurl4 (>= 7.68)")
# xdg-open lets whx3 and the help menu open web pages; a desktop nearly always has
# both of these, and sentrel still runs without them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, hicolor-icon-theme")
# A Wayland session without XWayland needs Qt's Wayland platform plugin, which
# nothing links; with XWayland sentrel runs through it and does without.
string(APPEND CPACK_DEBIAN_PACKAGE_RECOMMENDS ", qt6-wayland")
# libsecret keeps the mail password in the desktop's keyring when "Remember" is
# ticked; it is loaded then, not linked, and without it the box is disabled.
string(APPEND CPACK_DEBIAN_PACKAGE_RECOMMENDS ", libsecret-1-0")
# No maintainer scripts: dpkg triggers of the icon cache and the desktop database
# already fire on files landing in share/icons/hicolor and share/applications.

include(CPack)
