# The Linux desktop host: GTK 3 window, WebKitGTK view, GtkStatusIcon tray (corvane_platform_host),
# and the store's file and secret helpers (corvane_platform_store). Included from this folder's
# CMakeLists.txt when CORVANE_BUILD_HOST is on.
find_package(PkgConfig REQUIRED)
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

add_library(corvane_platform_host STATIC
  ${CMAKE_CURRENT_LIST_DIR}/host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webkit_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/idle_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_hooks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/automation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../page_release.cpp)
target_include_directories(corvane_platform_host PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(corvane_platform_host
  PRIVATE PkgConfig::CORVANE_GTK PkgConfig::CORVANE_WEBKIT)
if(CORVANE_TEST_BUILD)
  target_compile_definitions(corvane_platform_host PRIVATE CORVANE_TEST_BUILD)
endif()
