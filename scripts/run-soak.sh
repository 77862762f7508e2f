#!/usr/bin/env bash
# The soak stage: builds the soak test in the plain build tree (build/, made
# Release if it is not there yet) and runs it: thousands of open/play/seek/
# close cycles in real time on SDL's dummy driver, checking that resident
# memory and the thread count stay flat.
#
#   bash scripts/run-soak.sh
#   KESTRO_SOAK_SECONDS=600 KESTRO_SOAK_CYCLES=20000 bash scripts/run-soak.sh
#
# Exits 0 on a pass, 77 (with a "SKIPPED: reason" line) when the machine has
# no /proc to read memory and threads from, and non-zero on a failure.
set -uo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTRO_SOAK_BUILD:-$repo/build}"
jobs="$(nproc)"

if [[ ! -r /proc/self/statm || ! -d /proc/self/task ]]; then
    echo "soak: SKIPPED: no /proc here to read memory and threads from"
    exit 77
fi

werror=()
[[ "${CI:-}" == "true" ]] && werror=(-DKESTRO_WERROR=ON)
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$repo" -B "$build" -G Ninja "${werror[@]}" -DCMAKE_BUILD_TYPE=Release || exit 1
fi
cmake --build "$build" -j"$jobs" --target soak_renderer || exit 1

export KESTRO_SOAK_SECONDS="${KESTRO_SOAK_SECONDS:-100}"
export KESTRO_SOAK_CYCLES="${KESTRO_SOAK_CYCLES:-3000}"
ctest --test-dir "$build" --no-tests=error -L soak -V 2>&1 |
    grep -v "CRITICAL: \|^[0-9]*: Test command\|^[0-9]*: Environment\|^[0-9]*: Working" 
rc=${PIPESTATUS[0]}
((rc == 0)) && echo "soak: passed" || echo "soak: FAILED (exit $rc)"
exit "$rc"
