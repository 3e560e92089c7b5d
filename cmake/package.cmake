# The Debian package, made by CPack from the install rules of the component "program" (`make
# package` -> build/vantrel_<version>_<arch>.deb). It installs to /usr; its Depends are what
# dpkg-shlibdeps finds the binaries linked against, plus the packages that no link shows.

set(VANTREL_PACKAGE_MAINTAINER "Vantrel developers <vantrel@orrinlake.dev>"
    CACHE STRING "Maintainer field of the Debian package")

# Read by the page's fonts (Hangul, colour emoji) and by the accessibility bus that the caret
# locator and the web view talk to; none of them is a library the binaries link.
set(VANTREL_PACKAGE_RUNTIME_DEPENDS "fonts-nanum | fonts-noto-cjk, fonts-noto-color-emoji, at-spi2-core")

# Only in the package: the changelog and copyright file every Debian package carries.
string(TIMESTAMP VANTREL_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
execute_process(COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/packaging/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantrel COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VENDOR "Vantrel developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "puts prepared text into any application on hotkeys")
set(CPACK_PACKAGE_DESCRIPTION
    "Vantrel is a tray utility that fires prepared pieces of text (shots) into\n\
whatever application is in front when a global hotkey is pressed: pasted\n\
through the clipboard or typed as key events, optionally followed by Tab or\n\
Return. Shots are grouped in magazines and arranged in a panel shown in a\n\
transparent overlay. It runs on X11 desktops.")
set(CPACK_PACKAGE_CONTACT "${VANTREL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_OUTPUT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackConfig.cmake)

# One package of the two components.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program debian)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VANTREL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VANTREL_RELEASE_PAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${VANTREL_PACKAGE_RUNTIME_DEPENDS}")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
