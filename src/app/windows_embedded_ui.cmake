# The user interface inside corvane.exe: the same ui/dist as on Linux, rebuilt by the same step,
# but embedded as it is. No Brotli decoder is available to this cross build, so the files are
# served from memory without decoding (see CORVANE_EMBEDDED_UI_UNCOMPRESSED in ui_files.cpp).
# Included from src/app/CMakeLists.txt for the Windows build.
find_program(CORVANE_NPM npm)
set(CORVANE_UI_DIST "${PROJECT_SOURCE_DIR}/ui/dist" CACHE PATH "Built user interface to embed")
set(_embedded "${CMAKE_CURRENT_BINARY_DIR}/embedded_resources.cpp")
set(_ui_steps "")
if(CORVANE_UI_DIST STREQUAL "${PROJECT_SOURCE_DIR}/ui/dist" AND CORVANE_NPM)
  list(APPEND _ui_steps COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DSERVICE_BASE_URL=${CORVANE_SERVICE_BASE_URL} -DNPM=${CORVANE_NPM}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/build_ui.cmake)
endif()
add_custom_target(corvane_windows_embed_resources
  ${_ui_steps}
  COMMAND ${CMAKE_COMMAND} -DUI_DIST=${CORVANE_UI_DIST}
    -DICON_PNG=${PROJECT_SOURCE_DIR}/icons/tray-16.png -DOUT=${_embedded} -DCOMPRESS=OFF
    -P ${CMAKE_CURRENT_SOURCE_DIR}/embed_resources.cmake
  BYPRODUCTS ${_embedded}
  COMMENT "Embedding the user interface (uncompressed)"
  VERBATIM)
add_library(corvane_windows_embedded STATIC ${_embedded} ${CMAKE_CURRENT_SOURCE_DIR}/ui_files.cpp)
target_include_directories(corvane_windows_embedded PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(corvane_windows_embedded PRIVATE CORVANE_EMBEDDED_UI_UNCOMPRESSED)
add_dependencies(corvane_windows_embedded corvane_windows_embed_resources)
