# The options that "kestro-play --help" lists, for the checks of the man page
# and the completion against it, and what those checks share. Sourced.
# shellcheck shell=bash

# Prints one line per option name, "NAME KIND TYPE": KIND is "value" when the
# option takes a value (TYPE is the value's name as --help shows it, without
# what follows a ":" or "=": "N" of "N:INT"), "flag" otherwise (TYPE is "-").
# "-q,--quiet" gives two lines.
#
# The help lists an option as its names, then for an option with a value one
# space and the value's type, then its description in the column where the
# description of -h,--help starts (or on the next line when the names are
# longer than that column):
#   "  -h,--help                   Print this help message and exit"
#   "  --volume N:INT in [0 - 100] Volume, 0 to 100 (default 100)"
help_options() {
    local player="$1" help
    help="$("$player" --help)" || {
        echo "help-options: $player --help failed" >&2
        return 1
    }
    awk '
        /^ +-/ {
            match($0, /^ +/)
            body = substr($0, RLENGTH + 1)
            split(body, words, " ")
            names[++n] = words[1]
            after = substr(body, length(words[1]) + 1)
            # 1-based column of what follows the names; 0 when nothing does.
            column[n] = 0
            if (match(after, /[^ ]/))
                column[n] = length($0) - length(after) + RSTART
            type[n] = words[2]
            sub(/[:=].*/, "", type[n])
            if (type[n] == "") type[n] = "-"
            if (names[n] ~ /(^|,)--help(,|$)/) help_column = column[n]
        }
        END {
            for (k = 1; k <= n; ++k) {
                kind = column[k] == 0 || column[k] == help_column ? "flag" : "value"
                count = split(names[k], each, ",")
                for (e = 1; e <= count; ++e) {
                    # "--no-color{false}" and "--loop=N" name "--no-color", "--loop".
                    sub(/[{=].*/, "", each[e])
                    if (each[e] ~ /^-/) print each[e], kind, kind == "flag" ? "-" : type[k]
                }
            }
        }' <<<"$help"
}

# Prints the names alone, one a line, sorted.
help_option_names() {
    local lines
    lines="$(help_options "$1")" || return 1
    awk '{ print $1 }' <<<"$lines" | LC_ALL=C sort -u
}

# The checks count their problems through `fail` and end with
# `end_of_check`; CHECK (set by the check) names them in each message.
failures=0
fail() {
    echo "$CHECK: $*" >&2
    failures=$((failures + 1))
}
# For each line of the sorted list $2 that the sorted list $3 lacks, fails
# with what the function $1 prints for it: with the names of --help first,
# the options missing from the other list; with them second, the other
# list's names that --help does not know.
fail_for_each_missing() {
    local describe="$1" name
    while read -r name; do
        fail "$("$describe" "$name")"
    done < <(LC_ALL=C comm -23 <(echo "$2") <(echo "$3") | grep -v '^$')
}
# Exits 1 with the count when a problem was found; returns otherwise.
end_of_check() {
    if ((failures)); then
        echo "$CHECK: $failures problem(s)" >&2
        exit 1
    fi
}
