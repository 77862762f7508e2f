#!/usr/bin/env bash
# clang's thread-safety analysis of the Windows build: every source of the
# plugin and the runtime that the MinGW-w64 build compiles (its own
# compile_commands.json, Windows-only files included) is parsed again by
# clang for the same target, with the same headers, and any broken lock rule
# is an error. GCC, which makes the Windows build, has no such analysis.
#
#   bash scripts/analyse-windows.sh [TREE]    # default build-windows/tree
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tree="${1:-$repo/build-windows/tree}"
jobs="${KESTRO_JOBS:-$(nproc)}"
commands="$tree/compile_commands.json"
[[ -f "$commands" ]] || {
    echo "analyse-windows: no $commands (run scripts/build-windows.sh first)" >&2
    exit 1
}
cxx="$(command -v clang++ || command -v clang++-14)"
# MinGW-w64's libstdc++ (the POSIX thread model, as the build uses).
gcc_version="$(x86_64-w64-mingw32-g++-posix -dumpversion)"
stdcxx="/usr/lib/gcc/x86_64-w64-mingw32/$gcc_version-posix/include/c++"
[[ -d "$stdcxx" ]] || stdcxx="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")/include/c++"

# One line per source: the file, then the build's own -D, -I and -isystem
# options (the compiler, its optimisation and output options are left out).
python3 - "$commands" "$repo" >"$tree/analysis-sources.txt" <<'EOF'
import json, shlex, sys
commands, repo = sys.argv[1], sys.argv[2]
seen = set()
for entry in json.load(open(commands)):
    source = entry["file"]
    if source in seen or not source.startswith((repo + "/Player/", repo + "/runtime/")):
        continue
    seen.add(source)
    words = shlex.split(entry["command"])
    keep, i = [], 1
    while i < len(words):
        word = words[i]
        if word in ("-I", "-isystem", "-D"):
            keep += [word, words[i + 1]]
            i += 2
            continue
        if word.startswith(("-I", "-D")):
            keep.append(word)
        i += 1
    print(shlex.join([source] + keep))
EOF

count="$(wc -l <"$tree/analysis-sources.txt")"
echo "analyse-windows: $count sources of the Windows build"
# shellcheck disable=SC2016 # expanded by the inner shell
xargs -P "$jobs" -L 1 sh -c 'cxx="$0" stdcxx="$1"; shift
    "$cxx" --target=x86_64-w64-mingw32 -fsyntax-only -std=c++17 -nostdinc++ \
        -isystem "$stdcxx" -isystem "$stdcxx/x86_64-w64-mingw32" -isystem "$stdcxx/backward" \
        -Wthread-safety -Wthread-safety-beta -Werror=thread-safety "$@"' "$cxx" "$stdcxx" <"$tree/analysis-sources.txt"
