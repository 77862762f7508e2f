#!/usr/bin/env bash
# Cross-builds the plugin, its runtime and the Windows tests for 64-bit
# Windows with MinGW-w64, and installs them into PREFIX:
#
#   bash scripts/build-windows.sh [PREFIX]     # default build-windows/install
#
# PREFIX/bin holds the DLLs (AudioRendererSDL.dll, the runtime, SDL2.dll and
# the MinGW-w64 run-time DLLs they need), PREFIX/lib the import libraries and
# the CMake package, PREFIX/include the public headers. Needs what setup.sh
# installs. SDL 2, Boost.Thread and GoogleTest have no Windows binaries in
# Debian: they are built from Debian's source packages (the versions the
# Linux build uses) into build-windows/deps once, and again only when a
# version, a patch or the toolchain changes. KESTRO_WINDOWS_BUILD moves the
# whole build folder; KESTRO_JOBS sets the parallel jobs.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${KESTRO_WINDOWS_BUILD:-$repo/build-windows}"
case "${1:-}" in
-h | --help)
    sed -n '2,15p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
esac
prefix="$(realpath -m "${1:-$out/install}")"
jobs="${KESTRO_JOBS:-$(nproc)}"
deps="$out/deps"
toolchain="$repo/cmake/mingw-w64-x86_64.cmake"
triplet=x86_64-w64-mingw32

say() { echo "build-windows: $*"; }
fail() {
    echo "build-windows: $*" >&2
    exit 1
}

for tool in "$triplet-g++-posix" "$triplet-objdump" dpkg-source cmake ninja; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing: run scripts/setup.sh first"
done

# The Linux build's downloads (build-sdl.sh) serve here too.
source_cache=("$repo/build-deps/downloads")
# shellcheck source=scripts/debian-source.sh
source "$repo/scripts/debian-source.sh"
toolchain_key="$(sha256sum "$toolchain" | cut -c1-16) $("$triplet-g++-posix" -dumpfullversion)"

cross_cmake() {
    cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$deps/prefix" -DCMAKE_PREFIX_PATH="$deps/prefix" "$@"
}

# Builds and installs the CMake project SOURCE into deps/prefix.
build_dependency() {
    local name="$1" source="$2"
    shift 2
    local tree="$deps/build/$name"
    rm -rf "$tree"
    if ! { cross_cmake -S "$source" -B "$tree" "$@" && cmake --build "$tree" -j"$jobs" &&
        cmake --install "$tree"; } >"$deps/$name.log" 2>&1; then
        fail "building $name failed: see $deps/$name.log"
    fi
}

build_sdl() {
    local version patch key src
    version="$(source_version libsdl2-dev)"
    patch="$repo/cmake/windows/sdl2-disk-audio-file-name.patch"
    key="$version $(sha256sum "$patch" | cut -c1-16) $toolchain_key"
    up_to_date sdl2 "$key" && return 0
    fetch_source libsdl2 "$version"
    src="$deps/src/sdl2"
    say "building SDL $version for Windows"
    unpack_source libsdl2 "$version" "$src"
    patch -s -d "$src" -p1 <"$patch"
    build_dependency sdl2 "$src" -DSDL_TEST=OFF -DSDL_STATIC=OFF
    mark_built sdl2 "$key"
}

build_boost() {
    local version key src tarball
    version="$(source_version libboost-thread1.74-dev)"
    key="$version $(cat "$repo"/cmake/windows/boost/* | sha256sum | cut -c1-16) $toolchain_key"
    up_to_date boost "$key" && return 0
    fetch_source boost1.74 "$version"
    src="$deps/src/boost"
    rm -rf "$src"
    mkdir -p "$src"
    # Only the sources of the compiled parts: the rest of the 60 MB are
    # headers, which Debian's Linux package already has.
    tarball="$(ls "$deps/downloads/boost1.74_${version%-*}".orig.tar.*)"
    say "building Boost.Thread, Stacktrace and Filesystem $version for Windows"
    tar -xf "$tarball" -C "$src" --strip-components=1 --wildcards '*/libs/thread/src/*' '*/libs/stacktrace/src/*' \
        '*/libs/filesystem/src/*'
    # The headers, through a folder that holds nothing but a link to them.
    mkdir -p "$deps/prefix/boost-include"
    ln -sfn /usr/include/boost "$deps/prefix/boost-include/boost"
    build_dependency boost "$repo/cmake/windows/boost" -DBOOST_SOURCE="$src" \
        -DBOOST_HEADERS="$deps/prefix/boost-include"
    mark_built boost "$key"
}

build_googletest() {
    local version key
    version="$(source_version libgtest-dev)"
    key="$version $toolchain_key"
    up_to_date googletest "$key" && return 0
    say "building GoogleTest $version for Windows"
    build_dependency googletest /usr/src/googletest -DBUILD_GMOCK=ON
    mark_built googletest "$key"
}

mkdir -p "$deps"
build_sdl
build_boost
build_googletest

werror=()
[[ "${CI:-}" == "true" ]] && werror=(-DKESTRO_WERROR=ON)
tree="$out/tree"
say "building the plugin, the runtime and the tests into $tree"
cmake -S "$repo" -B "$tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$deps/prefix" -DKESTRO_BUILD_PLAYER=OFF -DKESTRO_BUILD_BENCH=OFF \
    -DKESTRO_WINE_PREFIX="$out/wine" "${werror[@]}" >"$out/configure.log" 2>&1 ||
    fail "configuring failed: see $out/configure.log"
cmake --build "$tree" -j"$jobs"
cmake --install "$tree" --prefix "$prefix" >"$out/install.log"
say "installed into $prefix"
