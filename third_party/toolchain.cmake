# The project's mingw-w64 toolchain, with the third-party prefix searched as well, for building
# the third-party libraries into it (build.sh sets ZIPWALK_THIRD_PARTY_PREFIX).
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/mingw-w64.cmake)
list(APPEND CMAKE_FIND_ROOT_PATH $ENV{ZIPWALK_THIRD_PARTY_PREFIX})
unset(CMAKE_CROSSCOMPILING_EMULATOR)
