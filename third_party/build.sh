#!/bin/sh
# Builds the third-party code of the Windows decoder DLLs with the mingw-w64 cross compiler, from
# the Debian 12 source packages pinned in sources.txt: liblzma (static) and libjxl's decoder as
# a DLL of its own (brotli and highway linked into it), installed into <prefix>.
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
cmake_cross="-G Ninja -DCMAKE_TOOLCHAIN_FILE=$here/toolchain.cmake -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX=$prefix -DCMAKE_INSTALL_LIBDIR=lib"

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
apt_private() {
    apt-get -q -o Dir::Etc::SourceList="$apt_dir/sources.list" \
        -o Dir::Etc::SourceParts="$apt_dir/parts" -o Dir::State::Lists="$apt_dir/lists" \
        -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root "$@"
}

src=$work/src
mkdir -p "$src"
# fetch <package> <version> <sha256 of the .dsc>: unpacked, Debian's patches applied, in $src.
fetch() {
    dsc=$(echo "$1_$2.dsc" | sed 's/_[0-9]*:/_/')
    if [ ! -f "$src/$dsc" ] || ! echo "$3  $src/$dsc" | sha256sum -c --status; then
        [ -f "$apt_dir/lists/updated" ] || { apt_private update && touch "$apt_dir/lists/updated"; }
        (cd "$src" && apt_private source --download-only "$1=$2")
    fi
    if ! echo "$3  $src/$dsc" | sha256sum -c --status; then
        echo "build.sh: $dsc does not match its pinned SHA-256" >&2
        exit 1
    fi
    dir=$src/$1-$(echo "$2" | sed 's/^[0-9]*://; s/-[^-]*$//')
    rm -rf "$dir"
    (cd "$src" && dpkg-source --require-strong-checksums -x "$dsc" "$dir" >/dev/null)
}
grep -v '^#' "$here/sources.txt" | while read -r name version sum; do
    fetch "$name" "$version" "$sum"
done

build=$work/build
rm -rf "$build"
mkdir -p "$build" "$prefix/lib" "$prefix/include" "$prefix/bin"

# liblzma only; the xz tools are not needed.
cmake -S "$src/xz-utils-5.4.1" -B "$build/xz" $cmake_cross -DBUILD_SHARED_LIBS=OFF
cmake --build "$build/xz" -j "$jobs" --target liblzma
cmake --install "$build/xz" --component liblzma_Development

# brotli: the static archives under the plain names, so that nothing can pick an import library.
cmake -S "$src/brotli-1.0.9" -B "$build/brotli" $cmake_cross -DBROTLI_DISABLE_TESTS=ON
cmake --build "$build/brotli" -j "$jobs" \
    --target brotlicommon-static brotlidec-static brotlienc-static
for lib in common dec enc; do
    cp "$build/brotli/libbrotli$lib-static.a" "$prefix/lib/libbrotli$lib.a"
done
cp -r "$src/brotli-1.0.9/c/include/brotli" "$prefix/include/"

cmake -S "$src/highway-1.0.3" -B "$build/highway" $cmake_cross -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTING=OFF -DHWY_ENABLE_TESTS=OFF -DHWY_ENABLE_CONTRIB=OFF -DHWY_ENABLE_EXAMPLES=OFF
cmake --build "$build/highway" -j "$jobs"
cmake --install "$build/highway"

# lcms2: libjxl's configuration asks for it once skcms is off (its source package leaves skcms
# out); the decoder never calls it. A plain static archive of its sources does.
mkdir -p "$build/lcms2"
(cd "$build/lcms2" && for c in "$src"/lcms2-2.14/src/*.c; do
    echo "$c"
done | xargs -P "$jobs" -n 4 $triple-gcc-posix -O2 -c -I"$src/lcms2-2.14/include")
$triple-ar rcs "$prefix/lib/liblcms2.a" "$build"/lcms2/*.o
cp "$src/lcms2-2.14/include/lcms2.h" "$src/lcms2-2.14/include/lcms2_plugin.h" "$prefix/include/"

# libjxl: the decoder library alone, as a DLL, with JPEG reconstruction. Its malloc and free go
# through a cache of large blocks (large_block_cache.c): Wine's heap maps and unmaps each one.
mkdir -p "$build/jpeg-xl"
$triple-gcc-posix -O2 -c "$here/large_block_cache.c" -o "$build/jpeg-xl/large_block_cache.o"
cmake -S "$src/jpeg-xl-0.7.0" -B "$build/jpeg-xl" $cmake_cross -DBUILD_SHARED_LIBS=ON \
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
cp "$src"/jpeg-xl-0.7.0/lib/include/jxl/*.h "$build"/jpeg-xl/lib/include/jxl/*.h \
    "$prefix/include/jxl/"

touch "$prefix/done"
