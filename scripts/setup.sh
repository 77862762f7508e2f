#!/usr/bin/env bash
# First command after cloning: installs what the project needs (Debian 12),
# builds it into build/ (Release) and plays the sample chord.
#
#   bash scripts/setup.sh            # install, build, play
#   bash scripts/setup.sh --no-play  # install, build
#   bash scripts/setup.sh --system-sdl  # link Debian's SDL, not our patched build
#   CI=true bash scripts/setup.sh    # no play; warnings are errors
#
# The package step is skipped when every package is already installed, so
# reruns only rebuild.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repo/build"
play=1
own_sdl=ON
for arg in "$@"; do
    case "$arg" in
    --no-play) play=0 ;;
    --system-sdl) own_sdl=OFF ;;
    -h | --help)
        sed -n '2,11p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *)
        echo "setup: unknown option $arg (try --help)" >&2
        exit 2
        ;;
    esac
done
ci=0
[[ "${CI:-}" == "true" ]] && ci=1 && play=0

packages=(
    # toolchain
    g++ cmake ninja-build pkg-config binutils
    # libraries of the plugin, the player, the tests and the benchmarks
    libsdl2-dev libboost-dev libboost-thread-dev libboost-system-dev libboost-stacktrace-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    # what our SDL build (scripts/build-sdl.sh) compiles its sound drivers against
    libpulse-dev libasound2-dev libpipewire-0.3-dev libsndio-dev libsamplerate0-dev
    libavformat-dev libavcodec-dev libswresample-dev libavutil-dev libcli11-dev
    # sample and comparison tools, the sound server of the end-to-end tests
    ffmpeg sox pulseaudio pulseaudio-utils tmux
    # the player's web server of its tests speaks https with a certificate of its own
    openssl
    # the libFuzzer build, and symbolised sanitizer reports
    clang libclang-rt-14-dev llvm
    # the man page check (groff), the Debian packages (cpack's DEB generator
    # needs file and dpkg-shlibdeps)
    groff-base file dpkg-dev
    # the Windows build (scripts/build-windows.sh): MinGW-w64's 64-bit
    # compilers with POSIX threads (not all of mingw-w64: half the download),
    # Wine to run the tests, and unpacking Debian's source packages of SDL and
    # Boost (dpkg-source, above)
    g++-mingw-w64-x86-64-posix wine wine64 patch xz-utils
    # the scripts themselves, and their check
    coreutils util-linux procps python3 shellcheck clang-format git
)

missing=()
for p in "${packages[@]}"; do
    # dpkg -s also succeeds for removed packages that left their config behind.
    if [[ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" != "install ok installed" ]]; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    sudo=()
    if ((EUID != 0)); then
        if command -v sudo >/dev/null 2>&1; then
            sudo=(sudo)
        else
            echo "setup: need root (or sudo) to install: ${missing[*]}" >&2
            exit 1
        fi
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update
    "${sudo[@]}" apt-get install -y --no-install-recommends "${packages[@]}"
else
    echo "setup: all ${#packages[@]} packages present; skipping apt-get"
fi

# nproc follows the CPU affinity (taskset); KESTRO_JOBS overrides it where a
# container reports more CPUs than it may use.
jobs="${KESTRO_JOBS:-$(nproc)}"
config=(-S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRO_OWN_SDL="$own_sdl")
((ci)) && config+=(-DKESTRO_WERROR=ON)
echo "setup: configuring $build"
cmake "${config[@]}"
echo "setup: building with $jobs jobs"
cmake --build "$build" -j"$jobs"

((play)) || {
    echo "setup: built into $build"
    exit 0
}

player="$build/bin/kestro-play"
sample="$build/samples/kestro-chord.wav"
if [[ ! -x "$player" || ! -f "$sample" ]]; then
    echo "setup: built, but $player or $sample is missing; nothing to play" >&2
    exit 1
fi
echo "setup: playing $sample (space pause, q quit)"
# --foreground: the player reads keys from this terminal.
if timeout --foreground 600 "$player" "$sample"; then
    exit 0
fi
rendered="$build/samples/kestro-chord-rendered.wav"
echo "setup: no sound device could play it; rendering it to a file instead"
if timeout 600 "$player" --quiet --out "$rendered" "$sample"; then
    echo "setup: the sample, as the plugin played it, is in $rendered"
else
    echo "setup: rendering failed too" >&2
    exit 1
fi
