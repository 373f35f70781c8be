# Libraries the cross build takes from the build machine. The toolchain searches only the
# mingw-w64 root, so each is provided here before the rest of the project asks for it.

# nlohmann-json is header-only: its headers are staged apart, because the package's own target
# would add the build machine's /usr/include (with its C library) to a Windows compile.
set(_staged ${CMAKE_BINARY_DIR}/cross-include)
file(COPY /usr/include/nlohmann DESTINATION ${_staged})
add_library(corvane_cross_nlohmann_json INTERFACE)
target_include_directories(corvane_cross_nlohmann_json SYSTEM INTERFACE ${_staged})
add_library(nlohmann_json::nlohmann_json ALIAS corvane_cross_nlohmann_json)
set(_json_config ${CMAKE_BINARY_DIR}/cross-config/nlohmann_json)
file(WRITE ${_json_config}/nlohmann_jsonConfig.cmake "# the target exists already\n")
file(COPY /usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake DESTINATION ${_json_config})
set(nlohmann_json_DIR ${_json_config} CACHE PATH "nlohmann-json staged for the cross build" FORCE)

if(CORVANE_BUILD_TESTS)
  # No GoogleTest built for Windows is packaged: build Debian's sources with the cross compiler.
  set(CORVANE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${CORVANE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # find_package(GTest) tries the package's config file first; this one only says "found", the
  # GTest:: targets above already exist.
  set(_gtest_config ${CMAKE_BINARY_DIR}/cross-config/GTest)
  file(WRITE ${_gtest_config}/GTestConfig.cmake "set(GTest_FOUND TRUE)\n")
  set(GTest_DIR ${_gtest_config} CACHE PATH "GoogleTest built from source for Windows" FORCE)
endif()
