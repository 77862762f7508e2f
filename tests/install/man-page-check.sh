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

CHECK="man page check"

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

no_entry() {
    echo "'$player --help' lists $1, but $page has no entry for it under .SH OPTIONS" \
        "(add '.TP' and a line naming ${1//-/\\-} there)"
}
not_in_help() {
    echo "$page has an entry for $1 under .SH OPTIONS, but '$player --help' does not list it" \
        "(remove the entry, or give the program the option)"
}
fail_for_each_missing no_entry "$help_names" "$man_names"
fail_for_each_missing not_in_help "$man_names" "$help_names"

end_of_check
echo "man page check: $(wc -l <<<"$help_names") option names of --help, each with an entry in $page"
