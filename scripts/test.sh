#!/usr/bin/env bash
# The whole test suite, in stages, each with its own time bound:
#   lint   build-lint/  clang's thread-safety analysis of the plugin and the player (an error
#                       on any lock rule broken); shellcheck of the scripts; clang-format of
#                       the C++ files
#   plain  build/       (Release, as setup.sh made it) all tests but e2e, soak, fuzz
#   asan   build-asan/  AddressSanitizer + UBSan, the same tests
#   tsan   build-tsan/  ThreadSanitizer, the tests labelled "threaded"
#   e2e    build/       the tests labelled "e2e", on a private PulseAudio daemon
#   fuzz   scripts/run-fuzz.sh
#   soak   scripts/run-soak.sh
#   windows build-windows/  scripts/build-windows.sh (the 64-bit Windows build,
#                       MinGW-w64), clang's thread-safety analysis of its sources
#                       (scripts/analyse-windows.sh), then its tests under Wine
# Prints each stage's result and time, then "N passed, N failed"; exits
# non-zero when a stage failed. A skipped stage counts as neither.
#
#   bash scripts/test.sh                 # every stage
#   bash scripts/test.sh plain e2e       # only these
# Bounds (minutes) can be changed with KESTRO_TIMEOUT_<STAGE>, e.g.
# KESTRO_TIMEOUT_ASAN=40. Logs go to build/test-logs/<stage>.log.
set -uo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# nproc follows the CPU affinity (taskset); KESTRO_JOBS overrides it where a
# container reports more CPUs than it may use.
jobs="${KESTRO_JOBS:-$(nproc)}"
all_stages=(lint plain asan tsan e2e fuzz soak windows)
skip_code=77

# Default bounds in minutes, builds included: 74 together, so that with the
# set-up's 15 a CI run stays within 89 of its 90 on 2 cores. Measured by a
# whole CI run of a clean clone on 2 cores (taskset -c 0,1 bash .ci/run):
# set-up 3m13s (no package downloads), lint 0m15s, plain 2m00s, asan 9m49s,
# tsan 3m43s, e2e 0m37s (the three sound-server tests included), fuzz 3m42s
# (renderer, fast renderer and decoder targets, 60 s each), soak 1m38s,
# windows 5m55s from scratch (2m48s with build-windows/deps, SDL and
# Boost.Thread, kept from an earlier run; the Windows build's packages,
# 170 MB, add 20 s to unpack).
declare -A bound=([lint]=2 [plain]=10 [asan]=18 [tsan]=12 [e2e]=4 [fuzz]=10 [soak]=10 [windows]=8)

werror=()
[[ "${CI:-}" == "true" ]] && werror=(-DKESTRO_WERROR=ON)

# Configures DIR (once) with the given options and builds it, or only the
# targets listed after "--".
build_tree() {
    local dir="$1"
    shift
    local options=() targets=()
    while (($#)) && [[ "$1" != "--" ]]; do
        options+=("$1")
        shift
    done
    (($#)) && shift && targets=("$@")
    if [[ ! -f "$dir/CMakeCache.txt" ]]; then
        cmake -S "$repo" -B "$dir" -G Ninja "${werror[@]}" "${options[@]}" || return 1
    fi
    cmake --build "$dir" -j"$jobs" ${targets[@]+--target "${targets[@]}"}
}

ctest_in() {
    local dir="$1"
    shift
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j"$jobs" "$@"
}

stage_lint() {
    local analysis="-Wthread-safety -Wthread-safety-beta -Werror=thread-safety"
    CC=clang CXX=clang++ build_tree "$repo/build-lint" -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS=$analysis" \
        -DKESTRO_BUILD_TESTS=OFF -DKESTRO_BUILD_BENCH=OFF -- AudioRendererSDL kestro_play_core || return 1
    # Every shell script (those without a .sh name found by their first
    # line), and the completion script as bash.
    local scripts=() sources=() file
    while IFS= read -r file; do
        if [[ "$file" == *.sh ]] || head -n 1 "$repo/$file" | grep -q '^#!.*sh'; then scripts+=("$repo/$file"); fi
    done < <(git -C "$repo" ls-files)
    shellcheck -x -P SCRIPTDIR "${scripts[@]}" || return 1
    shellcheck -s bash "$repo/apps/kestro-play/kestro-play.bash-completion" || return 1
    # Every C++ file as the repository's .clang-format lays it out.
    while IFS= read -r file; do sources+=("$repo/$file"); done < <(git -C "$repo" ls-files '*.cpp' '*.h')
    clang-format --dry-run --Werror "${sources[@]}"
}

stage_plain() {
    build_tree "$repo/build" -DCMAKE_BUILD_TYPE=Release || return 1
    ctest_in "$repo/build" -LE "e2e|soak|fuzz|wine"
}

stage_asan() {
    build_tree "$repo/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRO_ASAN=ON -DKESTRO_BUILD_BENCH=OFF ||
        return 1
    ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        ctest_in "$repo/build-asan" -LE "e2e|soak|fuzz|wine"
}

stage_tsan() {
    build_tree "$repo/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRO_TSAN=ON -DKESTRO_BUILD_BENCH=OFF ||
        return 1
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
    local log rc
    log="$(mktemp)"
    ctest_in "$repo/build-tsan" -L threaded 2>&1 | tee "$log"
    rc=${PIPESTATUS[0]}
    # Kernels with more mmap randomisation than TSan can map around: rerun
    # the failures with address randomisation off.
    if ((rc != 0)) && grep -q "unexpected memory mapping" "$log"; then
        echo "tsan: the kernel's address layout defeats TSan; rerunning with randomisation off"
        setarch "$(uname -m)" -R ctest --test-dir "$repo/build-tsan" --output-on-failure -j"$jobs" \
            -L threaded --rerun-failed
        rc=$?
    fi
    rm -f "$log"
    return "$rc"
}

# Starts the private PulseAudio daemon in this shell, so that the stage's
# EXIT trap can stop it whatever happens (pulse-stop.sh). False, with the
# reason in pulse_failure, when it does not start.
pulse_start() {
    local err
    err="$(mktemp)"
    # shellcheck source=pulse-start.sh
    if ! source "$repo/scripts/pulse-start.sh" 2>"$err"; then
        pulse_failure="$(sed 's/^pulse-start: //' "$err" | tail -n 1)"
        rm -f "$err"
        return 1
    fi
    cat "$err"
    rm -f "$err"
}

stage_e2e() {
    # Only the test and the player it drives (the plain stage built the rest).
    build_tree "$repo/build" -DCMAKE_BUILD_TYPE=Release -- e2e_pulse_playback e2e_server_faults e2e_server_hang ||
        return 1
    if ! pulse_start; then
        echo "e2e: SKIPPED: the PulseAudio daemon did not start: ${pulse_failure:-unknown reason}"
        return $skip_code
    fi
    trap 'bash "$repo/scripts/pulse-stop.sh"' EXIT
    trap 'exit 143' TERM INT HUP
    local log rc
    log="$(mktemp)"
    ctest --test-dir "$repo/build" --output-on-failure --no-tests=error -L e2e 2>&1 | tee "$log"
    rc=${PIPESTATUS[0]}
    if ((rc == 0)) && grep -q "(Skipped)" "$log"; then
        echo "e2e: SKIPPED: a test reported it could not run (see above)"
        rc=$skip_code
    fi
    rm -f "$log"
    return "$rc"
}

stage_windows() {
    local wine64=/usr/lib/wine/wine64 out="$repo/build-windows"
    if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || [[ ! -x "$wine64" ]]; then
        echo "windows: SKIPPED: MinGW-w64 or Wine is not installed (scripts/setup.sh installs them)"
        return $skip_code
    fi
    KESTRO_JOBS="$jobs" bash "$repo/scripts/build-windows.sh" || return 1
    KESTRO_JOBS="$jobs" bash "$repo/scripts/analyse-windows.sh" "$out/tree" || return 1
    # The tests run in the build's own Wine prefix. Its server starts with
    # the first program and would linger a few seconds after the last: it
    # stops with the stage, as does the sound server started below.
    wine_prefix="$out/wine"
    pulse_started=0
    trap '((pulse_started)) && bash "$repo/scripts/pulse-stop.sh"
        WINEPREFIX="$wine_prefix" /usr/lib/wine/wineserver -k 2>/dev/null' EXIT
    trap 'exit 143' TERM INT HUP
    # Making a new prefix takes seconds: once, before tests run side by side.
    if ! WINEPREFIX="$wine_prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$wine64" wineboot --init \
        >"$out/wineboot.log" 2>&1; then
        echo "windows: wineboot failed: see $out/wineboot.log"
        return 1
    fi
    local rc=0 log temp
    ctest --test-dir "$out/tree" --output-on-failure --no-tests=error -j"$jobs" || rc=1
    # Recordings a test could not remove (one ended by its time limit) would
    # pile up in the prefix's temp folder: SDL's disk driver writes flat out.
    for temp in "$wine_prefix"/drive_c/users/*/Temp; do
        rm -f "$temp"/kestro-*
    done

    # Through Windows' own sound stack: the Windows build's playing host
    # under Wine, its PulseAudio driver, the private daemon (Linux tests
    # record and check it, the daemon killed under it in one of them).
    build_tree "$repo/build" -DCMAKE_BUILD_TYPE=Release -- e2e_windows_playback e2e_windows_server_faults || return 1
    if ! pulse_start; then
        echo "windows: SKIPPED: the run through Wine's sound stack: the PulseAudio daemon did not start:" \
            "${pulse_failure:-unknown reason}"
        ((rc == 0)) && return $skip_code
        return "$rc"
    fi
    # shellcheck disable=SC2034 # read by the EXIT trap above
    pulse_started=1
    log="$(mktemp)"
    KESTRO_WINDOWS_PLAYING_HOST="$out/tree/bin/playing_host.exe" KESTRO_WINE_PREFIX="$wine_prefix" \
        ctest --test-dir "$repo/build" --verbose --no-tests=error -L wine 2>&1 | tee "$log"
    ((PIPESTATUS[0] == 0)) || rc=1
    if grep -q "(Skipped)" "$log"; then
        echo "windows: the run through Wine's sound stack was skipped (see above)"
        rc=1
    fi
    rm -f "$log"
    return "$rc"
}

stage_script() {
    local name="$1" script="$repo/scripts/run-$1.sh"
    # A missing script is a broken checkout, not a stage to skip.
    if [[ ! -f "$script" ]]; then
        echo "$name: FAILED: scripts/run-$name.sh is not there" >&2
        return 1
    fi
    bash "$script"
}
stage_fuzz() { stage_script fuzz; }
stage_soak() { stage_script soak; }

# Child mode: run one stage body (called through timeout below).
if [[ "${1:-}" == "--stage" ]]; then
    cd "$repo" || exit 1
    "stage_$2"
    exit $?
fi

stages=("$@")
((${#stages[@]})) || stages=("${all_stages[@]}")
for s in "${stages[@]}"; do
    [[ -n "${bound[$s]:-}" ]] || {
        echo "test: unknown stage $s (stages: ${all_stages[*]})" >&2
        exit 2
    }
done

# A stage runs in a process group of its own, out of reach of the terminal's
# Ctrl-C: pass interruptions on (timeout forwards them to the whole stage).
current=""
on_signal() {
    if [[ -n "$current" ]]; then
        kill -TERM "$current" 2>/dev/null
        wait "$current" 2>/dev/null
    fi
    echo "test: interrupted" >&2
    exit 130
}
trap on_signal INT TERM HUP

logs="$repo/build/test-logs"
mkdir -p "$logs"
passed=0
failed=0
skipped=0
summary=()
for s in "${stages[@]}"; do
    var="KESTRO_TIMEOUT_${s^^}"
    minutes="${!var:-${bound[$s]}}"
    echo
    echo "=== $s (bound ${minutes} min) ==="
    start=$SECONDS
    exec 3> >(tee "$logs/$s.log")
    teepid=$!
    # timeout gives the stage its own process group: one that runs over is
    # ended with everything it started, and killed 30 s later if it lingers.
    timeout -k 30 "${minutes}m" bash "${BASH_SOURCE[0]}" --stage "$s" >&3 2>&3 &
    current=$!
    wait "$current"
    rc=$?
    current=""
    exec 3>&-
    wait "$teepid" 2>/dev/null
    took=$((SECONDS - start))
    time="$((took / 60))m$(printf '%02d' $((took % 60)))s"
    if ((rc == 0)); then
        result="PASSED"
        passed=$((passed + 1))
    elif ((rc == skip_code)); then
        why="$(grep -m1 -o "SKIPPED: .*" "$logs/$s.log" | sed 's/^SKIPPED: //')"
        result="SKIPPED (${why:-no reason given})"
        skipped=$((skipped + 1))
    elif ((rc == 124 || rc == 137)); then
        result="FAILED: over its bound of ${minutes} min"
        failed=$((failed + 1))
    else
        result="FAILED (exit $rc; log: build/test-logs/$s.log)"
        failed=$((failed + 1))
    fi
    summary+=("$(printf '%-6s %-8s %s' "$s" "$time" "$result")")
done

echo
echo "=== summary ==="
printf '%s\n' "${summary[@]}"
((skipped)) && echo "$skipped skipped (not counted as passed)"
echo "$passed passed, $failed failed"
((failed == 0))
