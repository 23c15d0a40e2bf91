# The Debian package: `cpack -G DEB` in a build tree makes tesk-chat_VERSION_ARCH.deb of what
# `cmake --install` puts under /usr, for the CHAT_HOST the tree was configured with.
#
# Its dependencies are what dpkg-shlibdeps finds the binary linked against, and what it cannot
# see: Qt's xcb platform plugin, which Qt loads at run time, and the fonts the window draws
# every script with (the font packages of scripts/deps' building-and-running group, read from
# there so that the two lists stay one), and the system's trusted roots.

file(READ ${CMAKE_SOURCE_DIR}/scripts/deps deps_script)
# The group runs from "build_and_run=(" to the first line that is ")" alone.
string(FIND "${deps_script}" "\nbuild_and_run=(" start)
string(SUBSTRING "${deps_script}" ${start} -1 build_and_run)
string(FIND "${build_and_run}" "\n)" end)
string(SUBSTRING "${build_and_run}" 0 ${end} build_and_run)
string(REGEX MATCHALL "fonts-[a-z0-9.+-]+" font_packages "${build_and_run}")
if(NOT font_packages)
  message(FATAL_ERROR "no font packages found in scripts/deps' build_and_run group")
endif()
list(REMOVE_DUPLICATES font_packages)
list(JOIN font_packages ", " font_depends)

set(CPACK_PACKAGE_NAME tesk-chat)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_VENDOR orvik)
set(CPACK_PACKAGE_CONTACT "orvik <orvik@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "orvik's tesk chat reader, a desktop chat client")
set(CPACK_PACKAGE_DESCRIPTION
    "A small X11 chat client: one scrolling log of the chat, and an entry that posts what you\n"
    "type. This build connects to wss://${CHAT_HOST}:${CHAT_PORT}/chat/ws.")
list(JOIN CPACK_PACKAGE_DESCRIPTION "" CPACK_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# shlibdeps' list is appended to this one. ca-certificates: the server's certificate is checked
# against the system's roots, which a minimal system does not have without it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, ${font_depends}, ca-certificates")

# cpack installs what the tree has built and builds nothing itself (as `cmake --install`): by
# default it would first build every target of the tree, the tests and benchmarks included.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

include(CPack)
