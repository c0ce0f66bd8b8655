# Cross-building for 64-bit Windows with the mingw-w64 toolchain (POSIX thread model).
# Every runtime is linked statically so the .exe needs nothing beside it but the decoder DLLs;
# built programs run under Wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZIPWALK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZIPWALK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZIPWALK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_ASM_COMPILER ${ZIPWALK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_RC_COMPILER ${ZIPWALK_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${ZIPWALK_MINGW_TRIPLE}-dlltool)
set(CMAKE_OBJDUMP ${ZIPWALK_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${ZIPWALK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread go into each binary; only system DLLs are imported.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

find_program(ZIPWALK_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ZIPWALK_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ZIPWALK_WINE64})
endif()
