#!/usr/bin/env bash
# The fuzz stage: builds the libFuzzer targets with clang (AddressSanitizer +
# UBSan, coverage over the plugin and the player's decoder too) in
# build-fuzz/, replays each one's committed corpus, then fuzzes each for a
# bounded time: the renderer (tests/fuzz/corpus), the renderer again on
# sound buffers whose callback the fuzzer calls itself (tests/fuzz/corpus-fast,
# a thousand inputs a second and more), and kestro-play's decoder
# (tests/fuzz/corpus-decoder, media made by tests/fuzz/make-decoder-seeds.sh).
#
#   bash scripts/run-fuzz.sh              # 60 s each: renderer, fast renderer, decoder
#   KESTRO_FUZZ_SECONDS=600 KESTRO_FUZZ_FAST_SECONDS=300 KESTRO_FUZZ_DECODER_SECONDS=300 bash scripts/run-fuzz.sh
#
# Exits 0 when nothing was found, 77 (with a "SKIPPED: reason" line) when
# clang or its fuzzer runtime is missing, and non-zero on a crash, a
# sanitizer report, a hang or a broken promise; findings are kept in
# build-fuzz/findings/<target>/ (add them to the target's corpus once fixed).
set -uo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTRO_FUZZ_BUILD:-$repo/build-fuzz}"
seconds="${KESTRO_FUZZ_SECONDS:-60}"
decoder_seconds="${KESTRO_FUZZ_DECODER_SECONDS:-60}"
fast_seconds="${KESTRO_FUZZ_FAST_SECONDS:-60}"
jobs="${KESTRO_JOBS:-$(nproc)}"
skip=77

cxx="$(command -v clang++ || command -v clang++-14 || true)"
cc="$(command -v clang || command -v clang-14 || true)"
if [[ -z "$cxx" || -z "$cc" ]]; then
    echo "fuzz: SKIPPED: clang is not installed (apt-get install clang)"
    exit $skip
fi
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
    "$cxx" -x c++ -fsanitize=fuzzer -o /dev/null - 2>/dev/null; then
    echo "fuzz: SKIPPED: clang has no libFuzzer runtime (apt-get install libclang-rt-14-dev)"
    exit $skip
fi

# Configured once; the options are given again each time, so a tree made
# before a target was added gains it.
CC="$cc" CXX="$cxx" cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESTRO_ASAN=ON -DKESTRO_FUZZ=ON -DKESTRO_BUILD_BENCH=OFF -DKESTRO_BUILD_PLAYER=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null || exit 1
cmake --build "$build" -j"$jobs" --target fuzz_renderer fuzz_renderer_fast fuzz_decoder || exit 1

export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null SDL_DISKAUDIODELAY=0
# Leaks are reported per input by libFuzzer; the sanitizers stop at the first error.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$repo/tests/support/lsan-sdl-thread-storage.supp:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"

# fuzz NAME CORPUS SECONDS [libFuzzer options...]: replays the committed
# corpus, then fuzzes for SECONDS (seeded with SEEDS too, another target's
# corpus of the same layout, when set); what the fuzzer adds goes to
# $build/corpus-NAME (the committed corpus stays as it is), findings to
# $build/findings/NAME/. Ends with the rate, in inputs a second.
fuzz() {
    local name="$1" corpus="$repo/tests/fuzz/$2" time="$3" seeds=()
    shift 3
    [[ -n "${SEEDS:-}" ]] && seeds=("$repo/tests/fuzz/$SEEDS")
    local target="$build/bin/fuzz_$name" work="$build/corpus-$name" found="$build/findings/$name"
    mkdir -p "$work" "$found"
    local common=(-timeout=10 -rss_limit_mb=2048 -artifact_prefix="$found/" "$@")
    echo "fuzz: $name: replaying $(find "$corpus" -type f | wc -l) committed inputs"
    if ! "$target" "${common[@]}" -runs=0 "$corpus" 2> >(grep -v "^CRITICAL: " >&2); then
        echo "fuzz: $name: FAILED on the committed corpus (see above)"
        return 1
    fi
    echo "fuzz: $name: fuzzing for ${time} s"
    local log="$build/fuzz-$name.log"
    "$target" "${common[@]}" -max_total_time="$time" -print_final_stats=1 "$work" "$corpus" "${seeds[@]}" \
        >"$log" 2>&1
    local rc=$?
    grep -v "^CRITICAL: " "$log" | tail -n 40
    echo "fuzz: $name: $(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1) inputs a second"
    if ((rc != 0)); then
        echo "fuzz: $name: FAILED (exit $rc); the input is in $found/:"
        ls -l "$found"
        return 1
    fi
    echo "fuzz: $name: nothing found in ${time} s"
}

failed=0
# Renderer: an input may sleep 40 ms and close a device or two; 10 s means a hang.
fuzz renderer corpus "$seconds" -max_len=512 || failed=1
# The renderer on sound buffers whose callback the fuzzer calls itself (no
# SDL thread, no device to open): the same layout, so the renderer's corpus
# seeds it too. Most of an input's time is the renderer's own Open and Play
# (a fresh one-second ring, two threads) under AddressSanitizer: libFuzzer
# is told to favour the inputs that run quickly, which triples the inputs
# tried in the same time.
SEEDS=corpus fuzz renderer_fast corpus-fast "$fast_seconds" -max_len=512 -entropic_scale_per_exec_time=1 ||
    failed=1
# Decoder: media files; the seeds are up to 16 KB. FFmpeg's own code is not
# instrumented, so the fuzzer is guided by the decoder's edges only.
fuzz decoder corpus-decoder "$decoder_seconds" -max_len=32768 || failed=1
exit "$failed"
