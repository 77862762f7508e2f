#!/usr/bin/env bash
# The fuzz stage: builds the renderer's libFuzzer target with clang
# (AddressSanitizer + UBSan, coverage over the plugin too) in build-fuzz/,
# replays the committed corpus, then fuzzes for a bounded time.
#
#   bash scripts/run-fuzz.sh                       # 120 s of fuzzing
#   KESTRO_FUZZ_SECONDS=600 bash scripts/run-fuzz.sh
#
# Exits 0 when nothing was found, 77 (with a "SKIPPED: reason" line) when
# clang or its fuzzer runtime is missing, and non-zero on a crash, a
# sanitizer report, a hang or a broken promise; findings are kept in
# build-fuzz/findings/ (add the small ones to tests/fuzz/corpus/ once fixed).
set -uo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTRO_FUZZ_BUILD:-$repo/build-fuzz}"
seconds="${KESTRO_FUZZ_SECONDS:-120}"
jobs="$(nproc)"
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

if [[ ! -f "$build/CMakeCache.txt" ]]; then
    CC="$cc" CXX="$cxx" cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKESTRO_ASAN=ON -DKESTRO_FUZZ=ON -DKESTRO_BUILD_BENCH=OFF -DKESTRO_BUILD_PLAYER=OFF \
        -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" || exit 1
fi
cmake --build "$build" -j"$jobs" --target fuzz_renderer || exit 1

target="$build/bin/fuzz_renderer"
corpus="$repo/tests/fuzz/corpus"
work="$build/corpus"        # what the fuzzer adds; the committed corpus stays as it is
findings="$build/findings"
mkdir -p "$work" "$findings"

export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null SDL_DISKAUDIODELAY=0
# Leaks are reported per input by libFuzzer; the sanitizers stop at the first error.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$repo/tests/support/lsan-sdl-thread-storage.supp:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"
# An input may sleep 40 ms and close a device or two; 10 s means a hang.
common=(-timeout=10 -rss_limit_mb=2048 -max_len=512 -artifact_prefix="$findings/")

echo "fuzz: replaying $(find "$corpus" -maxdepth 1 -type f | wc -l) committed inputs"
if ! "$target" "${common[@]}" -runs=0 "$corpus" 2> >(grep -v "^CRITICAL: " >&2); then
    echo "fuzz: FAILED on the committed corpus (see above)"
    exit 1
fi

echo "fuzz: fuzzing for ${seconds} s"
"$target" "${common[@]}" -max_total_time="$seconds" -print_final_stats=1 "$work" "$corpus" 2>&1 |
    grep -v "^CRITICAL: " | tail -n 60
rc=${PIPESTATUS[0]}
if ((rc != 0)); then
    echo "fuzz: FAILED (exit $rc); the input is in $findings/:"
    ls -l "$findings"
    exit 1
fi
echo "fuzz: nothing found in ${seconds} s"
exit 0
