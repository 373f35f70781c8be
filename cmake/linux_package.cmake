# Installing on Linux (`cmake --install`) and the Debian package built from it
# (`cmake --build --preset release --target package` → corvane_<version>_amd64.deb).
include(GNUInstallDirs)

set(CORVANE_PACKAGE_MAINTAINER "Corvane <packages@corvane.net>" CACHE STRING
  "Maintainer field of the Debian package")
set(_pkg ${PROJECT_SOURCE_DIR}/packaging/linux)
set(_gen ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS corvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Helper programs go to <prefix>/lib/corvane (not the multiarch library folder): the kill
# switch's corvane-guard, which the postinst gives CAP_NET_ADMIN, and the slot where the program
# looks for the tunnel program, /usr/lib/corvane/sing-box (sing-box comes from its own project:
# README, "Install").
install(TARGETS corvane_guard RUNTIME DESTINATION lib/corvane)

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
tunnel carried by sing-box, which it starts as a child process. Sign in with an
account number, pick a country and press one button to connect.")
set(CPACK_PACKAGE_CONTACT "${CORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# setcap, for the guard and a tunnel program placed in the helper folder (see postinst).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libcap2-bin)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_pkg}/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
