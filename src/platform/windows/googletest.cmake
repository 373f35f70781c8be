# No GoogleTest built for Windows is packaged: build Debian's sources with the cross compiler
# and let the tests' find_package(GTest) find these targets.
set(CORVANE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${CORVANE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# find_package(GTest) tries the package's config file first; this one only says "found", the
# GTest:: targets above already exist.
set(_gtest_config ${CMAKE_BINARY_DIR}/googletest-config)
file(WRITE ${_gtest_config}/GTestConfig.cmake "set(GTest_FOUND TRUE)\n")
set(GTest_DIR ${_gtest_config} CACHE PATH "GoogleTest built from source for Windows" FORCE)
