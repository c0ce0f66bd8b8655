# ISA-L for the AArch64 tree. Debian's libisal-dev:arm64 cannot be installed beside the native
# one (it is not Multi-Arch: same), so its pinned .debs are fetched with apt-get download and
# unpacked with dpkg -x into a folder of this tree, once; the native tree keeps the native
# package. Sets ISAL_INCLUDE_DIR and ISAL_LIBRARY, and ZIPWALK_ISAL_RUNTIME, the shared library
# the program loads, which the build puts beside it (qemu's root has no libisal2:arm64).
set(isal_root ${CMAKE_BINARY_DIR}/isal-arm64)
# name, version and SHA-256 of each .deb.
set(isal_debs
    "libisal2 2.30.0-5 4e9e230aea8c7db1dbbcef68ce40b9d7d110e8911bdb0c14a620332c143e3cd8"
    "libisal-dev 2.30.0-5 e2fefa91c0a516fd239d7963351a396f6de35e95ffdc29e403c1c9d376356893")
if(NOT EXISTS ${isal_root}/done)
    file(REMOVE_RECURSE ${isal_root})
    file(MAKE_DIRECTORY ${isal_root}/debs ${isal_root}/root)
    foreach(deb IN LISTS isal_debs)
        string(REPLACE " " ";" deb ${deb})
        list(GET deb 0 name)
        list(GET deb 1 version)
        list(GET deb 2 sha256)
        set(file ${isal_root}/debs/${name}_${version}_arm64.deb)
        execute_process(COMMAND apt-get download -q ${name}:arm64=${version}
                        WORKING_DIRECTORY ${isal_root}/debs RESULT_VARIABLE failed)
        if(failed OR NOT EXISTS ${file})
            message(FATAL_ERROR "apt-get download ${name}:arm64=${version} failed: the arm64 "
                                "architecture and its lists are needed (make deps-arm64)")
        endif()
        file(SHA256 ${file} got)
        if(NOT got STREQUAL sha256)
            message(FATAL_ERROR "${file} does not match its pinned SHA-256")
        endif()
        execute_process(COMMAND dpkg -x ${file} ${isal_root}/root RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "dpkg -x ${file} failed")
        endif()
    endforeach()
    file(TOUCH ${isal_root}/done)
endif()
set(ISAL_INCLUDE_DIR ${isal_root}/root/usr/include CACHE PATH "ISA-L's headers" FORCE)
set(ISAL_LIBRARY ${isal_root}/root/usr/lib/aarch64-linux-gnu/libisal.so CACHE FILEPATH
    "ISA-L's library" FORCE)
set(ZIPWALK_ISAL_RUNTIME ${isal_root}/root/usr/lib/aarch64-linux-gnu/libisal.so.2)
