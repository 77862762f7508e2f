#!/usr/bin/env bash
# Builds the SDL 2 that the plugin and the player link on Linux: Debian's own
# source package of the installed libsdl2 (the same version), with the
# patches in cmake/sdl2/, audio only, installed into DEPS/sdl2:
#
#   bash scripts/build-sdl.sh [DEPS]     # default build-deps
#
# Built once, and again only when the version, a patch, the compiler or this
# script changes. Configuring the project runs it (CMake option
# KESTRO_OWN_SDL, on by default); KESTRO_JOBS sets the parallel jobs.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
case "${1:-}" in
-h | --help)
    sed -n '2,10p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
esac
deps="$(realpath -m "${1:-$repo/build-deps}")"
jobs="${KESTRO_JOBS:-$(nproc)}"

say() { echo "build-sdl: $*"; }
fail() {
    echo "build-sdl: $*" >&2
    exit 1
}

for tool in gcc dpkg-source patch cmake ninja flock; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing: run scripts/setup.sh first"
done

# The Windows build's downloads serve here too.
source_cache=("$repo/build-windows/deps/downloads")
# shellcheck source=scripts/debian-source.sh
source "$repo/scripts/debian-source.sh"

version="$(source_version libsdl2-dev)"
patches=("$repo"/cmake/sdl2/*.patch)
key="$version $(cat "${patches[@]}" "${BASH_SOURCE[0]}" | sha256sum | cut -c1-16) $(gcc -dumpfullversion)"
mkdir -p "$deps"
# Build trees configured at the same time wait for one build.
exec 9>"$deps/sdl2.lock"
flock 9
up_to_date sdl2 "$key" && exit 0

fetch_source libsdl2 "$version"
src="$deps/src/sdl2"
unpack_source libsdl2 "$version" "$src"
for p in "${patches[@]}"; do
    patch -s -d "$src" -p1 <"$p" || fail "$(basename "$p") does not apply to libsdl2 $version"
done

say "building SDL $version (audio) into $deps/sdl2"
tree="$deps/build/sdl2"
rm -rf "$tree" "$deps/sdl2" "$deps/sdl2.stamp"
# The audio drivers Debian's own build has, linked as Debian links them
# (PipeWire loaded at run time, as there), and none of the rest: the plugin
# uses SDL's audio alone.
options=(
    -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF -DSDL2_DISABLE_SDL2MAIN=ON -DSDL_CCACHE=OFF
    -DSDL_VIDEO=OFF -DSDL_RENDER=OFF -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF -DSDL_HIDAPI=OFF -DSDL_SENSOR=OFF
    -DSDL_POWER=OFF -DSDL_DBUS=OFF -DSDL_IBUS=OFF
    # (and none of the video backends' probes: half the configure time)
    -DSDL_X11=OFF -DSDL_WAYLAND=OFF -DSDL_KMSDRM=OFF -DSDL_OPENGL=OFF -DSDL_OPENGLES=OFF -DSDL_VULKAN=OFF
    -DSDL_RPI=OFF -DSDL_VIVANTE=OFF -DSDL_OFFSCREEN=OFF -DSDL_DUMMYVIDEO=OFF
    -DSDL_PULSEAUDIO=ON -DSDL_PULSEAUDIO_SHARED=OFF -DSDL_ALSA=ON -DSDL_ALSA_SHARED=OFF
    -DSDL_PIPEWIRE=ON -DSDL_PIPEWIRE_SHARED=ON -DSDL_SNDIO=ON -DSDL_SNDIO_SHARED=OFF
    -DSDL_LIBSAMPLERATE=ON -DSDL_LIBSAMPLERATE_SHARED=OFF
    -DSDL_JACK=OFF -DSDL_ESD=OFF -DSDL_ARTS=OFF -DSDL_NAS=OFF -DSDL_OSS=OFF -DSDL_FUSIONSOUND=OFF
    "-DSDL_VENDOR_INFO=Debian $version, Kestro patches"
)
# -O2, as Debian builds it.
if ! { cmake -S "$src" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" \
    -DCMAKE_INSTALL_PREFIX="$deps/sdl2" \
    -DCMAKE_INSTALL_LIBDIR=lib "${options[@]}" && cmake --build "$tree" -j"$jobs" &&
    cmake --install "$tree"; } >"$deps/sdl2.log" 2>&1; then
    fail "building SDL failed: see $deps/sdl2.log"
fi
for driver in pulseaudio pipewire alsa disk dummy; do
    grep -q "SDL_AUDIO_DRIVER_${driver^^} 1" "$deps/sdl2/include/SDL2/SDL_config.h" ||
        fail "SDL was built without its $driver driver: see $deps/sdl2.log"
done
mark_built sdl2 "$key"
say "built SDL $version into $deps/sdl2"
