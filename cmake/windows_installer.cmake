# The Windows installer (`cmake --build --preset windows --target installer` →
# corvane-setup-<version>.exe), made by NSIS from the cross-built corvane.exe and
# corvane-service.exe: the window is of no use without its service.
find_program(CORVANE_MAKENSIS makensis)
if(NOT CORVANE_MAKENSIS)
  message(STATUS "makensis not found: no installer target")
  return()
endif()
if(NOT TARGET corvane_service)
  message(STATUS "no corvane-service.exe in this build: no installer target")
  return()
endif()

set(_nsis ${PROJECT_SOURCE_DIR}/packaging/windows)
set(_setup ${CMAKE_BINARY_DIR}/corvane-setup-${PROJECT_VERSION}.exe)
configure_file(${_nsis}/README.txt ${CMAKE_BINARY_DIR}/packaging/README.txt @ONLY
  NEWLINE_STYLE CRLF)
add_custom_command(OUTPUT ${_setup}
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:corvane>
    -DSERVICE=$<TARGET_FILE:corvane_service> -DOUT=${_setup}
    -DSTRIP=${CMAKE_STRIP}
    -DMAKENSIS=${CORVANE_MAKENSIS} -DSCRIPT=${_nsis}/corvane.nsi -DVERSION=${PROJECT_VERSION}
    -DREADME=${CMAKE_BINARY_DIR}/packaging/README.txt -DICON=${PROJECT_SOURCE_DIR}/icons/corvane.ico
    -P ${PROJECT_SOURCE_DIR}/cmake/run_makensis.cmake
  DEPENDS corvane corvane_service ${_nsis}/corvane.nsi ${CMAKE_BINARY_DIR}/packaging/README.txt
    ${PROJECT_SOURCE_DIR}/cmake/run_makensis.cmake
  COMMENT "Building the installer corvane-setup-${PROJECT_VERSION}.exe"
  VERBATIM)
add_custom_target(installer DEPENDS ${_setup})
