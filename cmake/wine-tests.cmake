# Test plumbing of a cross-built Windows tree: GoogleTest built from source with the cross
# compiler, and one Wine server for the whole test run (cmake/wine.cmake sets up the rest).
# Included from tests/CMakeLists.txt; sets ZIPWALK_E2E_ENV for the end-to-end tests and
# ZIPWALK_TEST_FIXTURES for every test.

set(ZIPWALK_GTEST_SOURCE /usr/src/googletest/googletest
    CACHE PATH "GoogleTest sources, built with the cross compiler")
set(gtest_disable_pthreads ON CACHE BOOL "GoogleTest uses Windows threads here" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${ZIPWALK_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
endif()

if(NOT ZIPWALK_WINE64)
    message(FATAL_ERROR "The Windows tests run under wine64 (Debian package wine64); "
                        "configure with -DZIPWALK_TESTS=OFF to build without them")
endif()

# One persistent server for the whole run (see wine-server.sh); every test requires it.
set(wine_server ${CMAKE_COMMAND} -E env ${ZIPWALK_WINE_ENV}
    sh ${PROJECT_SOURCE_DIR}/cmake/wine-server.sh)
add_test(NAME wine_server_start COMMAND ${wine_server} start ${ZIPWALK_WINESERVER} ${ZIPWALK_WINE64})
add_test(NAME wine_server_stop COMMAND ${wine_server} stop ${ZIPWALK_WINESERVER} ${ZIPWALK_WINE64})
set_tests_properties(wine_server_start PROPERTIES FIXTURES_SETUP wine_server)
set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine_server)
set(ZIPWALK_TEST_FIXTURES wine_server)

# The end-to-end tests run zipwalk.exe through the same command as the test programs.
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " zipwalk_runner)
set(ZIPWALK_E2E_ENV "ZIPWALK_RUNNER=${zipwalk_runner}" "ZIPWALK_OBJDUMP=${CMAKE_OBJDUMP}")
