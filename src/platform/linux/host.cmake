# The Linux desktop host: the GTK 3 loop, GtkStatusIcon tray and the window's stand-in in corvane
# (corvane_platform_host, no web engine), the window process corvane-window (GTK window and
# WebKitGTK view), and the store's file and secret helpers (corvane_platform_store). Included from
# this folder's CMakeLists.txt when CORVANE_BUILD_HOST is on.
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(CORVANE_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(CORVANE_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(CORVANE_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(CORVANE_SECRET REQUIRED IMPORTED_TARGET libsecret-1)

add_library(corvane_platform_store STATIC
  ${CMAKE_CURRENT_LIST_DIR}/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/protector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secret_service_key.cpp)
target_include_directories(corvane_platform_store PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(corvane_platform_store PUBLIC corvane_platform_os
  PRIVATE PkgConfig::CORVANE_SODIUM PkgConfig::CORVANE_SECRET)

# Both ends of the window's link.
add_library(corvane_window_link STATIC
  ${CMAKE_CURRENT_LIST_DIR}/window_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pixbuf.cpp)
target_include_directories(corvane_window_link PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(corvane_window_link
  PUBLIC corvane_service_frames PkgConfig::CORVANE_GTK nlohmann_json::nlohmann_json)

add_library(corvane_platform_host STATIC
  ${CMAKE_CURRENT_LIST_DIR}/host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_gl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_proxy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray.cpp
  ${CMAKE_CURRENT_LIST_DIR}/idle_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_hooks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../page_release.cpp)
target_include_directories(corvane_platform_host PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(corvane_platform_host PRIVATE corvane_window_link corvane_platform_os)

# The window process, beside corvane in the build folder (and in /usr/lib/corvane installed).
add_library(corvane_window_view STATIC
  ${CMAKE_CURRENT_LIST_DIR}/window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webkit_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/view_test_hooks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/automation.cpp)
target_include_directories(corvane_window_view PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(corvane_window_view PUBLIC corvane_window_link PkgConfig::CORVANE_WEBKIT)
add_executable(corvane_window ${CMAKE_CURRENT_LIST_DIR}/window/window_process.cpp)
set_target_properties(corvane_window PROPERTIES
  OUTPUT_NAME corvane-window
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_link_libraries(corvane_window PRIVATE corvane_window_view)
add_dependencies(corvane_platform_host corvane_window)

if(CORVANE_TEST_BUILD)
  target_compile_definitions(corvane_platform_host PRIVATE CORVANE_TEST_BUILD
    CORVANE_WINDOW_PROGRAM_IN_BUILD="${CMAKE_BINARY_DIR}/corvane-window")
  target_compile_definitions(corvane_window_view PRIVATE CORVANE_TEST_BUILD)
endif()
