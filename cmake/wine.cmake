# Running what a cross-built Windows tree builds: under wine64, in a Wine prefix of the build
# tree's own, created once at build time. Sets CMAKE_CROSSCOMPILING_EMULATOR accordingly, and
# ZIPWALK_WINE_ENV, ZIPWALK_WINE64 and ZIPWALK_WINESERVER for the tests.

if(NOT ZIPWALK_WINE64)
    message(STATUS "No wine64: what is built for Windows cannot be run here")
    return()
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
    COMMENT "Creating the Wine prefix"
    VERBATIM)
add_custom_target(wine_prefix ALL DEPENDS ${ZIPWALK_WINEPREFIX}/system.reg)

# Programs run as wine64 <program>, in the prefix above; a UTF-8 locale makes Wine pass file
# names beyond ASCII through intact.
set(CMAKE_CROSSCOMPILING_EMULATOR env ${ZIPWALK_WINE_ENV} ${ZIPWALK_WINE64})
