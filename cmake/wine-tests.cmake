# Test plumbing of a cross-built Windows tree: GoogleTest built from source with the cross
# compiler, and a Wine prefix of the build tree's own in which every test program runs.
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
    message(FATAL_ERROR "Running the Windows tests needs wine64 (Debian package wine64)")
endif()
find_program(ZIPWALK_WINESERVER NAMES wineserver wineserver64 PATHS /usr/lib/wine REQUIRED
             NO_CMAKE_FIND_ROOT_PATH)

# Creating a prefix takes seconds and talks on standard error, so it happens once, at build
# time, never inside a test. Gecko and Mono are declined: nothing here needs them.
set(ZIPWALK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(ZIPWALK_WINE_ENV WINEPREFIX=${ZIPWALK_WINEPREFIX} WINEDEBUG=-all LANG=C.UTF-8 LC_ALL=C.UTF-8)
add_custom_command(
    OUTPUT ${ZIPWALK_WINEPREFIX}/system.reg
    COMMAND ${CMAKE_COMMAND} -E env ${ZIPWALK_WINE_ENV} "WINEDLLOVERRIDES=mscoree,mshtml="
            ${ZIPWALK_WINE64} wineboot --init
    COMMAND ${CMAKE_COMMAND} -E env ${ZIPWALK_WINE_ENV} ${ZIPWALK_WINESERVER} -w
    COMMENT "Creating the Wine prefix for the tests"
    VERBATIM)
add_custom_target(wine_prefix ALL DEPENDS ${ZIPWALK_WINEPREFIX}/system.reg)

# One persistent server for the whole run (see wine-server.sh); every test requires it.
set(wine_server ${CMAKE_COMMAND} -E env ${ZIPWALK_WINE_ENV}
    sh ${PROJECT_SOURCE_DIR}/cmake/wine-server.sh)
add_test(NAME wine_server_start COMMAND ${wine_server} start ${ZIPWALK_WINESERVER} ${ZIPWALK_WINE64})
add_test(NAME wine_server_stop COMMAND ${wine_server} stop ${ZIPWALK_WINESERVER} ${ZIPWALK_WINE64})
set_tests_properties(wine_server_start PROPERTIES FIXTURES_SETUP wine_server)
set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine_server)
set(ZIPWALK_TEST_FIXTURES wine_server)

# Test programs run as wine64 <program>, in the prefix above.
set(CMAKE_CROSSCOMPILING_EMULATOR env ${ZIPWALK_WINE_ENV} ${ZIPWALK_WINE64})
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " zipwalk_runner)
set(ZIPWALK_E2E_ENV "ZIPWALK_RUNNER=${zipwalk_runner}"
    "ZIPWALK_OBJDUMP=${CMAKE_OBJDUMP}")
