#!/bin/sh
# Builds the third-party code of the Windows program and decoder DLLs with the mingw-w64 cross
# compiler, from the Debian 12 source packages pinned in sources.txt: libdeflate (static, for the
# program's CRC-32), liblzma (static, with its Windows threads), ISA-L, zlib, libbz2 and libzstd
# (static, for the program's built-in decoders) and libjxl's decoder as a DLL of its own (brotli and
# highway linked into it), into <prefix>.
# usage: build.sh <prefix> <work dir>; JOBS sets the parallelism. <prefix>/done is written last.
set -eu
# With ZIPWALK_THIRD_PARTY_LOG set, everything goes to that file; a failure shows its end.
if [ -n "${ZIPWALK_THIRD_PARTY_LOG:-}" ]; then
    exec 3>&2 >"$ZIPWALK_THIRD_PARTY_LOG" 2>&1
    trap 'status=$?; [ $status = 0 ] || tail -n 40 "$ZIPWALK_THIRD_PARTY_LOG" >&3' EXIT
fi
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1" "$2"
prefix=$(cd "$1" && pwd)
work=$(cd "$2" && pwd)
jobs=${JOBS:-2}
triple=x86_64-w64-mingw32
rm -f "$prefix/done"

# The host's libraries must never be found: pkg-config and CMake look in the prefix only.
export ZIPWALK_THIRD_PARTY_PREFIX="$prefix"
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
unset PKG_CONFIG_PATH
# configure_cross <cmake arguments>: configures one package for the cross build.
configure_cross() {
    cmake "$@" -G Ninja "-DCMAKE_TOOLCHAIN_FILE=$here/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
        "-DCMAKE_INSTALL_PREFIX=$prefix" -DCMAKE_INSTALL_LIBDIR=lib
}

# Fetching: an apt configuration of our own, with one deb-src entry for bookworm main on the
# mirror the machine already uses for it; the machine's own sources and lists stay untouched.
apt_dir=$work/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
mirror=${ZIPWALK_DEBIAN_MIRROR:-$(apt-get indextargets --format '$(REPO_URI)' \
    'Codename: bookworm' 'Component: main' | head -n 1)}
if [ -z "$mirror" ]; then
    echo "build.sh: no bookworm main source in the apt configuration; set ZIPWALK_DEBIAN_MIRROR" >&2
    exit 1
fi
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror bookworm main" \
    >"$apt_dir/sources.list"
# apt_private <apt-get|apt-cache> <arguments>
apt_private() {
    tool=$1
    shift
    "$tool" -q -o Dir::Etc::SourceList="$apt_dir/sources.list" \
        -o Dir::Etc::SourceParts="$apt_dir/parts" -o Dir::State::Lists="$apt_dir/lists" \
        -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root "$@"
}
# The mirror's index is read once per build, and a failure to read it ends the build.
update_lists() {
    [ -f "$apt_dir/lists/updated" ] && return
    if ! apt_private apt-get update --error-on=any; then
        echo "build.sh: apt-get update of $mirror failed" >&2
        exit 1
    fi
    touch "$apt_dir/lists/updated"
}

src=$work/src
mkdir -p "$src"
dsc_name() { echo "$1_$2.dsc" | sed 's/_[0-9]*:/_/'; }
# complete <dsc>: the .dsc and every file it lists are in $src with their SHA-256.
complete() {
    [ -f "$src/$1" ] || return 1
    sed -n '/^Checksums-Sha256:/,/^[^ ]/s/^ \([0-9a-f]\{64\}\) [0-9]* \(.*\)$/\1  \2/p' \
        "$src/$1" >"$src/$1.sums"
    [ -s "$src/$1.sums" ] && (cd "$src" && sha256sum -c --status "$1.sums")
}
# fetch <package> <pinned version> <sha256 of the pinned .dsc>: unpacked, Debian's patches
# applied, in $src; sets unpacked_<package> (dashes as underscores) to its folder. The pinned
# version when the mirror still carries it, otherwise the one it carries now (point releases
# replace +deb12uN versions): apt checks that one against the mirror's signed index.
fetch() {
    version=$2
    dsc=$(dsc_name "$1" "$2")
    if complete "$dsc" && echo "$3  $src/$dsc" | sha256sum -c --status; then
        echo "build.sh: $1 $2, as pinned (already fetched)"
    else
        update_lists
        carried=$(apt_private apt-cache showsrc --only-source "$1" | sed -n 's/^Version: //p')
        if echo "$carried" | grep -qxF "$2"; then
            echo "build.sh: $1 $2, as pinned"
        else
            version=$(echo "$carried" | head -n 1)
            for v in $carried; do
                dpkg --compare-versions "$v" gt "$version" && version=$v
            done
            if [ -z "$version" ]; then
                echo "build.sh: the mirror carries no source package $1" >&2
                exit 1
            fi
            echo "build.sh: $1 $2 has left the mirror; $version, the version it carries now"
            dsc=$(dsc_name "$1" "$version")
        fi
        # What is there but damaged is fetched again.
        if [ -f "$src/$dsc" ] && ! complete "$dsc"; then
            (cd "$src" && rm -f "$dsc" $(awk '{ print $2 }' "$dsc.sums"))
        fi
        rm -f "$src/$dsc.sums"
        if [ "$version" = "$2" ] && [ -f "$src/$dsc" ] &&
            ! echo "$3  $src/$dsc" | sha256sum -c --status; then
            rm -f "$src/$dsc"
        fi
        (cd "$src" && apt_private apt-get source --download-only "$1=$version")
        if [ "$version" = "$2" ] && ! echo "$3  $src/$dsc" | sha256sum -c --status; then
            echo "build.sh: $dsc does not match its pinned SHA-256" >&2
            exit 1
        fi
    fi
    dir=$src/$1-$(echo "$version" | sed 's/^[0-9]*://; s/-[^-]*$//')
    rm -rf "$dir"
    (cd "$src" && dpkg-source --require-strong-checksums -x "$dsc" "$dir" >/dev/null)
    eval "unpacked_$(echo "$1" | tr - _)=\$dir"
}
# Not in a pipeline, so that fetch's variables and exits are this shell's.
while read -r name version sum; do
    case $name in
    '#'* | '') continue ;;
    esac
    fetch "$name" "$version" "$sum"
done <"$here/sources.txt"

build=$work/build
rm -rf "$build"
mkdir -p "$build" "$prefix/lib" "$prefix/include" "$prefix/bin"

# libdeflate, static, for zipwalk.exe's CRC-32: its own Makefile knows the mingw-w64 target.
make -C "$unpacked_libdeflate" -j "$jobs" CC=$triple-gcc-posix AR=$triple-ar libdeflatestatic.lib
cp "$unpacked_libdeflate/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
cp "$unpacked_libdeflate/libdeflate.h" "$prefix/include/"

# liblzma only; the xz tools are not needed. Its CMake build gives a Windows target the
# system's own threads (MYTHREAD_VISTA), so the multi-threaded decoder imports from KERNEL32 only.
configure_cross -S "$unpacked_xz_utils" -B "$build/xz" -DBUILD_SHARED_LIBS=OFF
cmake --build "$build/xz" -j "$jobs" --target liblzma
cmake --install "$build/xz" --component liblzma_Development

# brotli: the static archives under the plain names, so that nothing can pick an import library.
configure_cross -S "$unpacked_brotli" -B "$build/brotli" -DBROTLI_DISABLE_TESTS=ON
cmake --build "$build/brotli" -j "$jobs" \
    --target brotlicommon-static brotlidec-static brotlienc-static
for lib in common dec enc; do
    cp "$build/brotli/libbrotli$lib-static.a" "$prefix/lib/libbrotli$lib.a"
done
cp -r "$unpacked_brotli/c/include/brotli" "$prefix/include/"

configure_cross -S "$unpacked_highway" -B "$build/highway" -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTING=OFF -DHWY_ENABLE_TESTS=OFF -DHWY_ENABLE_CONTRIB=OFF -DHWY_ENABLE_EXAMPLES=OFF
cmake --build "$build/highway" -j "$jobs"
cmake --install "$build/highway"

# lcms2: libjxl's configuration asks for it once skcms is off (its source package leaves skcms
# out); the decoder never calls it. A plain static archive of its sources does.
mkdir -p "$build/lcms2"
(cd "$build/lcms2" && for c in "$unpacked_lcms2"/src/*.c; do
    echo "$c"
done | xargs -P "$jobs" -n 4 $triple-gcc-posix -O2 -c -I"$unpacked_lcms2/include")
$triple-ar rcs "$prefix/lib/liblcms2.a" "$build"/lcms2/*.o
cp "$unpacked_lcms2/include/lcms2.h" "$unpacked_lcms2/include/lcms2_plugin.h" "$prefix/include/"

# libjxl: the decoder library alone, as a DLL, with JPEG reconstruction. Its malloc and free go
# through a cache of large blocks (large_block_cache.c): Wine's heap maps and unmaps each one.
mkdir -p "$build/jpeg-xl"
$triple-gcc-posix -O2 -c "$here/large_block_cache.c" -o "$build/jpeg-xl/large_block_cache.o"
configure_cross -S "$unpacked_jpeg_xl" -B "$build/jpeg-xl" -DBUILD_SHARED_LIBS=ON \
    "-DCMAKE_SHARED_LINKER_FLAGS=-static -Wl,--wrap=malloc,--wrap=free,--wrap=realloc,--wrap=calloc $build/jpeg-xl/large_block_cache.o" \
    -DBUILD_TESTING=OFF -DJPEGXL_ENABLE_TOOLS=OFF -DJPEGXL_ENABLE_BENCHMARK=OFF \
    -DJPEGXL_ENABLE_EXAMPLES=OFF -DJPEGXL_ENABLE_MANPAGES=OFF -DJPEGXL_ENABLE_DOXYGEN=OFF \
    -DJPEGXL_ENABLE_JNI=OFF -DJPEGXL_ENABLE_SJPEG=OFF -DJPEGXL_ENABLE_OPENEXR=OFF \
    -DJPEGXL_ENABLE_PLUGINS=OFF -DJPEGXL_ENABLE_VIEWERS=OFF -DJPEGXL_ENABLE_TCMALLOC=OFF \
    -DJPEGXL_ENABLE_SKCMS=OFF -DJPEGXL_ENABLE_TRANSCODE_JPEG=ON \
    -DJPEGXL_FORCE_SYSTEM_BROTLI=ON -DJPEGXL_FORCE_SYSTEM_HWY=ON -DJPEGXL_FORCE_SYSTEM_LCMS2=ON \
    -DJPEGXL_WARNINGS_AS_ERRORS=OFF
cmake --build "$build/jpeg-xl" -j "$jobs" --target jxl_dec
cp "$build/jpeg-xl/libjxl_dec.dll" "$prefix/bin/"
mkdir -p "$prefix/include/jxl"
cp "$unpacked_jpeg_xl"/lib/include/jxl/*.h "$build"/jpeg-xl/lib/include/jxl/*.h \
    "$prefix/include/jxl/"

# zlib and libbz2 for the built-in decoders: plain static archives of their library sources, built
# after libjxl, whose configuration must not find them.
mkdir -p "$build/zlib" "$build/bzip2"
(cd "$build/zlib" && for c in adler32 compress crc32 deflate inffast inflate inftrees trees \
    uncompr zutil; do
    echo "$unpacked_zlib/$c.c"
done | xargs -P "$jobs" -n 4 $triple-gcc-posix -O2 -c)
$triple-ar rcs "$prefix/lib/libz.a" "$build"/zlib/*.o
cp "$unpacked_zlib/zlib.h" "$unpacked_zlib/zconf.h" "$prefix/include/"
(cd "$build/bzip2" && for c in blocksort huffman crctable randtable compress decompress bzlib; do
    echo "$unpacked_bzip2/$c.c"
done | xargs -P "$jobs" -n 4 $triple-gcc-posix -O2 -c)
$triple-ar rcs "$prefix/lib/libbz2.a" "$build"/bzip2/*.o
cp "$unpacked_bzip2/bzlib.h" "$prefix/include/"

# libzstd, static and single-threaded, with the legacy formats as Debian builds it.
configure_cross -S "$unpacked_libzstd/build/cmake" -B "$build/zstd" -DZSTD_BUILD_PROGRAMS=OFF \
    -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_TESTS=OFF \
    -DZSTD_MULTITHREAD_SUPPORT=OFF -DZSTD_LEGACY_SUPPORT=ON
cmake --build "$build/zstd" -j "$jobs" --target libzstd_static
cp "$build/zstd/lib/libzstd.a" "$prefix/lib/"
cp "$unpacked_libzstd/lib/zstd.h" "$unpacked_libzstd/lib/zstd_errors.h" "$prefix/include/"

# ISA-L, static, for the deflate decoder: its own Makefile knows the mingw-w64 target, and nasm
# builds its assembly. Its isa-l.h, with the version the decoder pins, is made by the same Makefile.
make -C "$unpacked_libisal" -f Makefile.unx -j "$jobs" arch=mingw CC=$triple-gcc-posix \
    AR=$triple-ar AS=nasm lib isa-l.h
cp "$unpacked_libisal/bin/isa-l.a" "$prefix/lib/libisal.a"
mkdir -p "$prefix/include/isa-l"
cp "$unpacked_libisal/isa-l.h" "$prefix/include/"
cp "$unpacked_libisal"/include/*.h "$prefix/include/isa-l/"

touch "$prefix/done"
