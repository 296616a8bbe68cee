# Install rules and packages: a Debian package with the systemd service on
# Linux (cpack -G DEB), a zip to unpack and run on Windows (cpack -G ZIP).
# scripts/package.sh builds both.

# A Debian package installs under /usr: without a prefix of its own choosing,
# the build installs and packages there, and the unit names those paths.
if(NOT WIN32 AND CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)

set(WEXLO_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

if(WIN32)
  # Unpack and run: the program and its README side by side, no bin/ folder.
  install(TARGETS wexlo RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
else()
  install(TARGETS wexlo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The starting configuration for Linux, copied into the service's working
  # folder by the package when none is there.
  install(FILES ${WEXLO_PACKAGING_DIR}/linux/config.json
    DESTINATION ${CMAKE_INSTALL_DATADIR}/wexlo)

  # The unit names the installed program by its absolute path.
  set(WEXLO_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
    "Folder of the systemd unit, relative to the install prefix")
  configure_file(${WEXLO_PACKAGING_DIR}/linux/wexlo.service.in
    ${PROJECT_BINARY_DIR}/wexlo.service @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/wexlo.service DESTINATION ${WEXLO_SYSTEMD_UNIT_DIR})
endif()

set(CPACK_PACKAGE_NAME wexlo)
set(CPACK_PACKAGE_VENDOR "Wexlo")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Unattended archive extractor that drives 7-Zip")
set(CPACK_PACKAGE_CONTACT "Wexlo developers <wexlo@localhost>" CACHE STRING
  "Maintainer named in the Debian package")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME wexlo-${PROJECT_VERSION}-windows-x64)
  # Explorer unpacks into a folder named after the zip already.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  # The package's paths are the install prefix the unit was configured with,
  # /usr unless the build was given another.
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_PACKAGE_DESCRIPTION
    "Wexlo watches a set of folders and extracts every archive that turns up there
with the 7-Zip command-line program. The package runs it as the system
service wexlo.service, configured in /var/lib/wexlo/config.json.")
  # 7zip gives /usr/bin/7zz, which the starting configuration names; adduser
  # creates the service user.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "7zip, adduser")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${WEXLO_PACKAGING_DIR}/debian/postinst
    ${WEXLO_PACKAGING_DIR}/debian/prerm
    ${WEXLO_PACKAGING_DIR}/debian/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
