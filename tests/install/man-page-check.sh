#!/usr/bin/env bash
# Checks the man page against the program: it formats without a warning, and
# its OPTIONS section has an entry for every option that --help lists and for
# nothing else.
#   man-page-check.sh PLAYER MAN_PAGE
set -uo pipefail

player="$1"
page="$2"
# shellcheck source-path=SCRIPTDIR source=help-options.sh
source "$(dirname "${BASH_SOURCE[0]}")/help-options.sh"

failures=0
fail() {
    echo "man page check: $*" >&2
    failures=$((failures + 1))
}

# The option names of the entries under .SH OPTIONS: the line after each .TP
# (its tag), e.g. '.BR \-q ", " \-\-quiet' or '.BI \-\-volume " N"'.
man_option_names() {
    awk '
        /^\.SH/ { in_options = ($0 ~ /^\.SH +"?OPTIONS"?[ \t]*$/); tag = 0; next }
        in_options && tag { print }
        { tag = ($1 == ".TP") }' "$page" |
        sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\f(..//g' |
        grep -oE '(^|[ ",(])--?[A-Za-z0-9][A-Za-z0-9-]*' |
        sed -E 's/^[ ",(]//' | grep -v '^\.' | LC_ALL=C sort -u
}

warnings="$(LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 "$page" 2>&1)"
[[ -z "$warnings" ]] || fail "$page does not format cleanly (groff -man -ww):"$'\n'"$warnings"

help_names="$(help_option_names "$player")" || exit 1
man_names="$(man_option_names)"
[[ -n "$man_names" ]] || fail "$page has no option entries under '.SH OPTIONS'"

while read -r name; do
    [[ -n "$name" ]] || continue
    fail "'$player --help' lists $name, but $page has no entry for it under .SH OPTIONS" \
        "(add '.TP' and a line naming ${name//-/\\-} there)"
done < <(LC_ALL=C comm -23 <(echo "$help_names") <(echo "$man_names"))

while read -r name; do
    [[ -n "$name" ]] || continue
    fail "$page has an entry for $name under .SH OPTIONS, but '$player --help' does not list it" \
        "(remove the entry, or give the program the option)"
done < <(LC_ALL=C comm -13 <(echo "$help_names") <(echo "$man_names"))

if ((failures)); then
    echo "man page check: $failures problem(s)" >&2
    exit 1
fi
echo "man page check: $(wc -l <<<"$help_names") option names of --help, each with an entry in $page"
