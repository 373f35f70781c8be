# corvane_add_embedded_ui(COMPRESSED): the target corvane_embedded, the built user interface
# and the tray icon as byte arrays, for corvane_app's ui_files.cpp to serve. The interface is
# rebuilt with Vite first when its sources changed (only when it is read from ui/dist in this
# tree). COMPRESSED on: the files are Brotli-compressed and decoded as they are served; off (a
# build without a Brotli decoder): embedded and served as built.
set(CORVANE_UI_DIST "${PROJECT_SOURCE_DIR}/ui/dist" CACHE PATH "Built user interface to embed")

function(corvane_add_embedded_ui compressed)
  find_program(CORVANE_NPM npm)
  set(embedded "${CMAKE_CURRENT_BINARY_DIR}/embedded_resources.cpp")
  set(ui_steps "")
  if(CORVANE_UI_DIST STREQUAL "${PROJECT_SOURCE_DIR}/ui/dist" AND CORVANE_NPM)
    list(APPEND ui_steps COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DSERVICE_BASE_URL=${CORVANE_SERVICE_BASE_URL} -DNPM=${CORVANE_NPM}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/build_ui.cmake)
  endif()
  if(compressed)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(CORVANE_BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
    find_program(CORVANE_BROTLI brotli REQUIRED)
    target_link_libraries(corvane_app PRIVATE PkgConfig::CORVANE_BROTLIDEC)
    set(packing -DCACHE_DIR=${CMAKE_CURRENT_BINARY_DIR}/ui-br -DBROTLI=${CORVANE_BROTLI})
    set(comment "Embedding the user interface and icons")
  else()
    target_compile_definitions(corvane_app PRIVATE CORVANE_EMBEDDED_UI_UNCOMPRESSED)
    set(packing -DCOMPRESS=OFF)
    set(comment "Embedding the user interface (uncompressed)")
  endif()
  add_custom_target(corvane_embed_resources
    ${ui_steps}
    COMMAND ${CMAKE_COMMAND} -DUI_DIST=${CORVANE_UI_DIST}
      -DICON_PNG=${PROJECT_SOURCE_DIR}/icons/tray-16.png -DOUT=${embedded} ${packing}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/embed_resources.cmake
    BYPRODUCTS ${embedded}
    COMMENT "${comment}"
    VERBATIM)
  add_library(corvane_embedded STATIC ${embedded})
  target_include_directories(corvane_embedded PUBLIC ${PROJECT_SOURCE_DIR}/src)
  add_dependencies(corvane_embedded corvane_embed_resources)
endfunction()
