# The Debian package (`scripts/package`): CPack's DEB generator over the install rules, with the
# files Debian policy asks of every package and the dependencies the executable cannot name itself.

include(GNUInstallDirs)
set(TANDREL_PACKAGE_MAINTAINER "Quotrix <tandrel@quotrix.com>" CACHE STRING
    "Maintainer field of the Debian package")
set(_package tandrel)
set(_doc ${CMAKE_CURRENT_BINARY_DIR}/package-doc)

# Every package carries its copyright and, being native, its changelog as changelog.gz.
execute_process(COMMAND date -u -R -d "${TANDREL_RELEASE_DATE}"
                OUTPUT_VARIABLE TANDREL_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
configure_file(${PROJECT_SOURCE_DIR}/resources/package/copyright.in ${_doc}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/resources/package/changelog.in ${_doc}/changelog @ONLY)
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(OUTPUT ${_doc}/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9 -n -f -k changelog
  DEPENDS ${_doc}/changelog
  WORKING_DIRECTORY ${_doc})
add_custom_target(tandrel_package_doc ALL DEPENDS ${_doc}/changelog.gz)
install(FILES ${_doc}/copyright ${_doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_package})

# The QML modules the window imports are loaded at run time, so no linker sees them: each
# module's Debian package is the owner of its qmldir file.
find_package(Qt6 REQUIRED COMPONENTS Core)
find_program(DPKG_QUERY dpkg-query)
set(_runtime_packages)
file(GLOB_RECURSE _qml_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/app/*.qml)
foreach(_file ${_qml_files})
  file(STRINGS ${_file} _imports REGEX "^[ \t]*import[ \t]+Qt")
  foreach(_import ${_imports})
    string(REGEX REPLACE "^[ \t]*import[ \t]+([A-Za-z0-9_.]+).*" "\\1" _module "${_import}")
    string(REPLACE "." "/" _module_dir "${_module}")
    set(_qmldir ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_QML}/${_module_dir}/qmldir)
    if(NOT EXISTS ${_qmldir})
      message(FATAL_ERROR "QML module ${_module}, imported by ${_file}, is not installed (${_qmldir})")
    endif()
    if(DPKG_QUERY)
      execute_process(COMMAND ${DPKG_QUERY} --search ${_qmldir}
                      OUTPUT_VARIABLE _owner RESULT_VARIABLE _status ERROR_QUIET)
      if(_status EQUAL 0)
        string(REGEX REPLACE "^([^:,]+).*" "\\1" _owner "${_owner}")
        list(APPEND _runtime_packages ${_owner})
      endif()
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES _runtime_packages)
list(SORT _runtime_packages)
# secret-tool reads the Secret Service item; libcurl verifies TLS against the system CA store.
list(APPEND _runtime_packages libsecret-tools ca-certificates)
# The shell builds on Qt Quick's private accessibility class, whose ABI holds only within one Qt
# release; Qt's packages name that release.
list(APPEND _runtime_packages "qt6-declarative-abi (= ${Qt6_VERSION})")
list(JOIN _runtime_packages ", " _depends)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${_package})
set(CPACK_PACKAGE_VENDOR Quotrix)
set(CPACK_PACKAGE_CONTACT "${TANDREL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION [=[
Tandrel hands the credential of an AI coding-assistant account on this
computer to the QuotrixWidget phone app, so that the phone can show the
account's usage limits on its own. It works with the Claude Code and Codex
command-line tools and with API-key providers it carries a profile for.

It finds the accounts on this computer without reading a credential or using
the network, collects one (for Claude Code through a second, independent
sign-in while this computer's own session is backed up and put back), proves
it with one read-only usage request, and shows it as a set of QR codes that
expire together. The same executable works in a terminal without a display.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_depends}")
# The Wayland platform plugin; without it Qt uses X11 (XWayland on a Wayland desktop).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
