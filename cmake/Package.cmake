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

# The QML modules the window loads are found at run time, so no linker sees them. A small
# program compiles every view with the QML engine, which names each module's qmldir as it reads
# it, the modules that other modules bring in themselves included; the Debian package owning
# each qmldir is a dependency. CPack reads the list when it makes the package.
add_executable(tandrel_qml_modules ${PROJECT_SOURCE_DIR}/resources/package/qml-modules.cpp)
target_link_libraries(tandrel_qml_modules PRIVATE tandrel_window tandrel_warnings)
set(TANDREL_QML_PACKAGES ${CMAKE_CURRENT_BINARY_DIR}/package-doc/qml-packages)
add_custom_command(OUTPUT ${TANDREL_QML_PACKAGES}
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:tandrel_qml_modules>
          -DOUTPUT=${TANDREL_QML_PACKAGES} -P ${PROJECT_SOURCE_DIR}/cmake/QmlPackages.cmake
  DEPENDS tandrel_qml_modules ${PROJECT_SOURCE_DIR}/cmake/QmlPackages.cmake
  COMMENT "Finding the QML modules the window loads")
add_custom_target(tandrel_package_qml DEPENDS ${TANDREL_QML_PACKAGES})

# secret-tool reads the Secret Service item; libcurl verifies TLS against the system CA store.
set(_runtime_packages libsecret-tools ca-certificates)
# libcurl, libcrypto and libsecret are loaded by their sonames when first needed rather than
# linked (kit/CurlLibrary.cpp, kit/Digest.cpp, app/host/SecretService.cpp), so no linker names
# them: the package holding each soname is a dependency (libcurl4 in Debian 12, libcurl4t64 in
# Debian 13).
find_program(DPKG_QUERY dpkg-query REQUIRED)
foreach(_soname libcurl.so.4 libcrypto.so.3 libsecret-1.so.0)
  execute_process(COMMAND ${DPKG_QUERY} -S "*/${_soname}" OUTPUT_VARIABLE _owner
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCH "^[^:,]+" _owner_package "${_owner}")
  list(APPEND _runtime_packages ${_owner_package})
endforeach()
# Qt Quick's private classes (used below Qt 6.8) keep their ABI only within one Qt release: the
# package then needs exactly that release, under the virtual package Qt's library provides for
# it (qt6-declarative-abi in Debian 12, qt6-declarative-private-abi in Debian 13).
if(TANDREL_QT_PRIVATE_API)
  find_package(Qt6 REQUIRED COMPONENTS Quick)
  execute_process(COMMAND ${DPKG_QUERY} -W "--showformat=\${Provides}\n"
                  OUTPUT_VARIABLE _provides COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCH "qt6-declarative[a-z-]*-abi \\(= ${Qt6Quick_VERSION}[^)]*\\)" _abi
         "${_provides}")
  if(NOT _abi)
    message(FATAL_ERROR "No installed package provides the ABI of Qt Quick ${Qt6Quick_VERSION}")
  endif()
  list(APPEND _runtime_packages "${_abi}")
endif()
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
configure_file(${PROJECT_SOURCE_DIR}/cmake/CPackProject.cmake.in
               ${CMAKE_CURRENT_BINARY_DIR}/CPackProject.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/CPackProject.cmake)
include(CPack)
