# Cross-building for 64-bit ARM Linux with Debian's cross compiler, against the arm64 libraries
# that multiarch installs beside the native ones (/usr/lib/aarch64-linux-gnu). Built programs
# run under qemu-aarch64 with the multiarch loader and C library (libc6:arm64), as they would
# on an arm64 Debian system.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(ZIPWALK_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${ZIPWALK_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZIPWALK_CROSS_TRIPLE}-g++)
set(CMAKE_ASM_COMPILER ${ZIPWALK_CROSS_TRIPLE}-gcc)
set(CMAKE_OBJDUMP ${ZIPWALK_CROSS_TRIPLE}-objdump)
set(CMAKE_STRIP ${ZIPWALK_CROSS_TRIPLE}-strip)

# Multiarch keeps the arm64 libraries under the native root, in their own folders, and the
# cross compiler's own C library under /usr/aarch64-linux-gnu. Programs found are native tools
# (xz, cjxl, python3), which is what the tests want.
set(CMAKE_FIND_ROOT_PATH /usr/${ZIPWALK_CROSS_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Landing pads and signed return addresses, as distributions build for ARMv8.5 and later; the
# switch assembly carries its own (src/coro/switch_aapcs64.S).
set(CMAKE_C_FLAGS_INIT -mbranch-protection=standard)
set(CMAKE_CXX_FLAGS_INIT -mbranch-protection=standard)
set(CMAKE_ASM_FLAGS_INIT -mbranch-protection=standard)

find_program(ZIPWALK_QEMU NAMES qemu-aarch64 qemu-aarch64-static NO_CMAKE_FIND_ROOT_PATH)
if(ZIPWALK_QEMU)
    # The root itself: the multiarch loader is /lib/ld-linux-aarch64.so.1, as on arm64 Debian.
    set(ZIPWALK_QEMU_ENV QEMU_LD_PREFIX=/)
    set(CMAKE_CROSSCOMPILING_EMULATOR env ${ZIPWALK_QEMU_ENV} ${ZIPWALK_QEMU})
endif()
