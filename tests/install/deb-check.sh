#!/usr/bin/env bash
# Builds the Debian packages of a build tree with cpack and checks them
# without installing anything: their dependencies, what each holds, and the
# player unpacked (dpkg-deb -x) rendering a file with the plugin and runtime
# beside it, byte for byte as the build tree's player does.
#   deb-check.sh BUILD_DIR WORK_DIR BUILT_PLAYER SAMPLE_FILE NM own-sdl|system-sdl
# own-sdl: the tree links our SDL build, which the package must ship (in
# /usr/lib/kestro-play) rather than depend on Debian's.
set -uo pipefail

build="$1"
work="$2"
built_player="$3"
sample="$4"
nm="$5"
sdl="${6:-system-sdl}"
here="$(dirname "${BASH_SOURCE[0]}")"

failures=0
fail() {
    echo "deb check: $*" >&2
    failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work"
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    echo "deb check: cpack -G DEB failed" >&2
    exit 1
fi
shopt -s nullglob
runtime_debs=("$work"/out/kestro-play_*.deb)
dev_debs=("$work"/out/kestro-play-dev_*.deb)
if ((${#runtime_debs[@]} != 1 || ${#dev_debs[@]} != 1)); then
    echo "deb check: expected one kestro-play and one kestro-play-dev package, cpack made:" \
        "$(cd "$work/out" && echo ./*.deb)" >&2
    exit 1
fi
runtime_deb="${runtime_debs[0]}"
dev_deb="${dev_debs[0]}"

# Dependencies: the libraries the binaries link, found by dpkg-shlibdeps.
depends="$(dpkg-deb -f "$runtime_deb" Depends)"
needed=(libc6 libstdc++6 libboost-stacktrace libavformat libavcodec libswresample libavutil)
if [[ "$sdl" == own-sdl ]]; then
    # What the shipped SDL links: its sound servers' client libraries.
    needed+=(libpulse0 libasound2)
    [[ ! "$depends" =~ (^|, )libsdl2 ]] || fail "kestro-play ships its SDL but depends on Debian's: '$depends'"
else
    needed+=(libsdl2-2.0-0)
fi
for package in "${needed[@]}"; do
    [[ "$depends" =~ (^|, )"$package" ]] ||
        fail "kestro-play's Depends lacks $package: '$depends'"
done
[[ "$depends" != *kestro* ]] || fail "kestro-play depends on a package of its own: '$depends'"
dev_depends="$(dpkg-deb -f "$dev_deb" Depends)"
[[ "$dev_depends" =~ (^|, )"kestro-play (= " ]] ||
    fail "kestro-play-dev does not depend on its kestro-play: '$dev_depends'"

# Contents: "+path" must be in the package, "-path" must not.
check_contents() {
    local deb="$1" listing entry path
    shift
    listing="$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|')"
    for entry in "$@"; do
        path="${entry:1}"
        if [[ "$entry" == +* ]]; then
            grep -qxF "$path" <<<"$listing" || fail "$(basename "$deb") lacks $path"
        else
            grep -qxF "$path" <<<"$listing" && fail "$(basename "$deb") holds $path"
        fi
    done
}
sdl_entry=-/usr/lib/kestro-play/libSDL2-2.0.so.0
[[ "$sdl" == own-sdl ]] && sdl_entry=+/usr/lib/kestro-play/libSDL2-2.0.so.0
check_contents "$runtime_deb" +/usr/bin/kestro-play "$sdl_entry" \
    +/usr/lib/libAudioRendererSDL.so.0 +/usr/lib/libkestro_runtime.so.0 \
    +/usr/share/man/man1/kestro-play.1 +/usr/share/bash-completion/completions/kestro-play \
    -/usr/lib/libAudioRendererSDL.so -/usr/lib/libkestro_runtime.so \
    -/usr/include/Player/Renderers/AudioRendererSDL/IAudioOutputDevice.h
check_contents "$dev_deb" +/usr/lib/libAudioRendererSDL.so +/usr/lib/libkestro_runtime.so \
    +/usr/include/Player/Renderers/AudioRendererSDL/IAudioOutputDevice.h +/usr/include/runtime/IRefCountable.h \
    +/usr/lib/cmake/KestroAudioRendererSDL/KestroAudioRendererSDLConfig.cmake \
    +/usr/lib/pkgconfig/kestro-audio-renderer-sdl.pc +/usr/lib/pkgconfig/kestro-runtime.pc \
    -/usr/bin/kestro-play -/usr/lib/libAudioRendererSDL.so.0

# Nothing installed is left out of both packages (an install() rule without
# a COMPONENT lands in neither).
cmake --install "$build" --prefix "$work/all" >/dev/null || exit 1
installed="$(cd "$work/all" && find . ! -type d | sed 's|^\.||' | LC_ALL=C sort)"
packaged="$(for deb in "$runtime_deb" "$dev_deb"; do dpkg-deb -c "$deb"; done |
    awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./usr||' | LC_ALL=C sort)"
while read -r path; do
    [[ -n "$path" ]] || continue
    fail "cmake --install installs PREFIX$path, but neither package holds it" \
        "(give its install() rule COMPONENT runtime or COMPONENT dev)"
done < <(LC_ALL=C comm -23 <(echo "$installed") <(echo "$packaged"))

# The pkg-config files name the package's prefix.
pc="$(dpkg-deb --fsys-tarfile "$dev_deb" | tar -xO ./usr/lib/pkgconfig/kestro-runtime.pc)"
grep -qx "prefix=/usr" <<<"$pc" || fail "kestro-runtime.pc in kestro-play-dev does not say prefix=/usr:"$'\n'"$pc"

# The player package alone, unpacked: it plays with what it holds, not with
# the development links nor anything of the build tree.
root="$work/root"
dpkg-deb -x "$runtime_deb" "$root" || exit 1
player="$root/usr/bin/kestro-play"
plugin="$root/usr/lib/libAudioRendererSDL.so.0"
exports="$("$nm" -D --defined-only "$plugin" | awk '{ print $3 }')"
[[ "$exports" == "_ZN6Kestro6Player23CreateAudioOutputDeviceEv" ]] ||
    fail "the packaged plugin exports more or other than CreateAudioOutputDevice: $exports"

if ! "$built_player" --quiet --out "$work/built.wav" "$sample"; then
    fail "the build tree's player could not render $sample"
fi
if ! env -u LD_LIBRARY_PATH LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/ld" \
    "$player" --quiet --out "$work/unpacked.wav" "$sample"; then
    fail "the unpacked player could not render $sample"
elif ! cmp -s "$work/built.wav" "$work/unpacked.wav"; then
    fail "the unpacked player's render of $sample differs from the build tree's"
fi
# "calling init: PATH" for each library loaded, PATH as found (".../bin/../lib/...").
loaded="$(cat "$work"/ld.* 2>/dev/null | sed -n 's/.*calling init: //p' | xargs -r -d '\n' realpath -m -s --)"
root="$(realpath -m -s -- "$root")"
packaged_libs=(libAudioRendererSDL.so.0 libkestro_runtime.so.0)
[[ "$sdl" == own-sdl ]] && packaged_libs+=(kestro-play/libSDL2-2.0.so.0)
for lib in "${packaged_libs[@]}"; do
    grep -qxF "$root/usr/lib/$lib" <<<"$loaded" ||
        fail "the unpacked player did not load $root/usr/lib/$lib; it loaded:"$'\n'"$loaded"
done

# The man page and the completion in the package are the player's own.
bash "$here/man-page-check.sh" "$player" "$root/usr/share/man/man1/kestro-play.1" >/dev/null ||
    fail "the packaged man page does not match the packaged player"
bash "$here/completion-check.sh" "$player" "$root/usr/share/bash-completion/completions/kestro-play" \
    >/dev/null || fail "the packaged completion does not match the packaged player"

if ((failures)); then
    echo "deb check: $failures problem(s)" >&2
    exit 1
fi
echo "deb check: $(basename "$runtime_deb") (Depends: $depends) and $(basename "$dev_deb") hold what they"
echo "should; the unpacked player rendered $(basename "$sample") as the build tree's does"
