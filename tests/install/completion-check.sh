#!/usr/bin/env bash
# Checks the bash completion of kestro-play against the program, the way bash
# runs it on Tab: every option that --help lists completes and nothing else
# does, an option with a value takes the next word as that value (file names
# when the value is a FILE, PATH or DIR, no file names otherwise), and file
# names complete where a file goes.
#   completion-check.sh PLAYER COMPLETION_FILE
set -uo pipefail

player="$1"
completion="$2"
# shellcheck source-path=SCRIPTDIR source=help-options.sh
source "$(dirname "${BASH_SOURCE[0]}")/help-options.sh"

CHECK="completion check"

help_lines="$(help_options "$player")" || exit 1
help_names="$(awk '{ print $1 }' <<<"$help_lines" | LC_ALL=C sort -u)"

# shellcheck disable=SC1090
source "$completion" || {
    echo "completion check: sourcing $completion failed" >&2
    exit 1
}
spec="$(complete -p kestro-play 2>/dev/null)"
function="$(sed -nE 's/.* -F ([^ ]+) .*/\1/p' <<<"$spec")"
if [[ -z "$function" ]]; then
    echo "completion check: $completion does not register a completion function for kestro-play" \
        "(complete -p kestro-play: '${spec:-nothing}')" >&2
    exit 1
fi

# Prints the candidates, one a line, for the command line made of the words
# given, split as bash splits them ("--out=a" is "--out" "=" "a"); the last
# word is the one being completed.
candidates() {
    local COMP_WORDS=(kestro-play "$@")
    local COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    local COMP_LINE="${COMP_WORDS[*]}"
    local COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$function" kestro-play "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort -u
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir "my music"
touch song.flac sound.opus -- "-dash.wav"

not_offered() {
    echo "'$player --help' lists $1, but 'kestro-play -<Tab>' does not offer it" \
        "(add it to the options in $completion)"
}
not_in_help() {
    echo "'kestro-play -<Tab>' offers $1, but '$player --help' does not list it" \
        "(remove it from the options in $completion)"
}
offered="$(candidates -)"
fail_for_each_missing not_offered "$help_names" "$offered"
fail_for_each_missing not_in_help "$offered" "$help_names"

# What a word after each option completes to tells whether the completion
# takes it for an option with a value, and which.
while read -r name kind type; do
    after_dash="$(candidates "$name" -)"
    after_empty="$(candidates "$name" "")"
    if [[ "$kind" == flag ]]; then
        [[ "$after_dash" == *"--help"* ]] ||
            fail "$name takes no value in --help, but 'kestro-play $name -<Tab>' offers no options" \
                "(in $completion, move it from the options with a value to the flags)"
        continue
    fi
    if [[ "$after_dash" == *"--help"* ]]; then
        fail "$name takes a value ($type) in --help, but 'kestro-play $name -<Tab>' offers options" \
            "(list it among the options with a value in $completion)"
    fi
    if [[ "$type" =~ ^(FILE|PATH|DIR) ]]; then
        [[ "$after_empty" == *song.flac* ]] ||
            fail "$name takes a $type in --help, but 'kestro-play $name <Tab>' offers no file names" \
                "(give it the value kind 'file' in $completion)"
    elif [[ "$after_empty" == *song.flac* ]]; then
        fail "$name takes a $type in --help, but 'kestro-play $name <Tab>' offers file names" \
            "(give it the value kind 'none' in $completion)"
    fi
done <<<"$help_lines"

# Words of the command line, then what must complete: "|"-separated.
expect() {
    local want="$1" got
    shift
    got="$(candidates "$@" | paste -sd '|')"
    [[ "$got" == "$want" ]] || fail "'kestro-play $*<Tab>' offers '$got', not '$want'"
}
expect "song.flac|sound.opus" so
expect "-dash.wav|my music|song.flac|sound.opus" ""
expect "my music" "my "
expect "song.flac" --out = son
expect "-dash.wav|my music|song.flac|sound.opus" --out = ""
expect "--quiet" --qu
expect "-dash.wav" -- -
expect "-dash.wav" -q -- -d

end_of_check
echo "completion check: the $(wc -l <<<"$help_names") option names of --help complete, and file names where files go"
