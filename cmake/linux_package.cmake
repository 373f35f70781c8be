# Installing on Linux (`cmake --install`) and the Debian package built from it
# (`cmake --build --preset release --target package` → corvane_<version>_amd64.deb).
include(GNUInstallDirs)

set(CORVANE_PACKAGE_MAINTAINER "Corvane <packages@corvane.net>" CACHE STRING
  "Maintainer field of the Debian package")
set(_pkg ${PROJECT_SOURCE_DIR}/packaging/linux)
set(_gen ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS corvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Helper programs go to <prefix>/lib/corvane (not the multiarch library folder): the window
# process, which corvane starts for its window and page and finds as ../lib/corvane/corvane-window
# from its own folder; the service,
# which holds the network rights and starts the tunnel; the kill switch's corvane-guard, which
# only the service (root) runs, so no one else may even read it; and the slot where the service
# looks for the tunnel program, /usr/lib/corvane/sing-box (sing-box comes from its own project:
# README, "Install"). No installed file carries a capability.
install(TARGETS corvane_window RUNTIME DESTINATION lib/corvane)
set(_owner_only OWNER_READ OWNER_WRITE OWNER_EXECUTE)
install(TARGETS corvane_guard RUNTIME DESTINATION lib/corvane PERMISSIONS ${_owner_only})
set(_service_target "")
foreach(candidate corvane-service corvane_service)
  if(TARGET ${candidate})
    set(_service_target ${candidate})
    break()
  endif()
endforeach()
if(_service_target)
  install(TARGETS ${_service_target} RUNTIME DESTINATION lib/corvane)
else()
  message(WARNING "No corvane-service target: the package would lack the service it starts")
endif()

# The service's units, where Debian's systemd looks for a package's own.
set(CORVANE_SYSTEMD_UNIT_DIR /lib/systemd/system CACHE STRING
  "Folder the systemd units are installed to")
install(FILES ${_pkg}/systemd/corvane.service ${_pkg}/systemd/corvane-boot-block.service
  DESTINATION ${CORVANE_SYSTEMD_UNIT_DIR})

install(FILES ${_pkg}/corvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 32 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/icon-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME corvane.png)
endforeach()
configure_file(${_pkg}/net.corvane.app.metainfo.xml ${_gen}/net.corvane.app.metainfo.xml @ONLY)
install(FILES ${_gen}/net.corvane.app.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Debian wants the manual page and the changelog compressed with gzip -9n (no name, no time).
find_program(CORVANE_GZIP gzip REQUIRED)
configure_file(${_pkg}/corvane.1 ${_gen}/corvane.1 @ONLY)
# A native package (no Debian revision in its version), so the changelog is changelog.gz.
foreach(pair "corvane.1|${_gen}/corvane.1" "changelog|${_pkg}/debian/changelog")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 source)
  execute_process(COMMAND ${CORVANE_GZIP} -9nc ${source} OUTPUT_FILE ${_gen}/${name}.gz
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES ${_gen}/corvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_pkg}/debian/copyright ${_gen}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvane)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VENDOR corvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop VPN client")
set(CPACK_PACKAGE_DESCRIPTION "Corvane sends all of the computer's traffic through an encrypted
tunnel carried by sing-box, which its system service starts. Members of the
group corvane sign in with an account number, pick a country and press one
button to connect.")
set(CPACK_PACKAGE_CONTACT "${CORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# addgroup and deb-systemd-helper, which the maintainer scripts call; nftables' library comes
# through the guard's own dependencies.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, init-system-helpers (>= 1.54)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${_pkg}/debian/postinst ${_pkg}/debian/prerm ${_pkg}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
