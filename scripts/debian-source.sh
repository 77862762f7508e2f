# Sourced by the scripts that build a dependency from Debian's own source
# package (build-windows.sh, build-sdl.sh): apt with a private configuration
# under DEPS/apt, the downloads in DEPS/downloads, and build stamps.
#
# The caller sets `deps` (the folder), may set the array `source_cache` (folders
# of other builds' downloads, looked in before the network), and defines say()
# and fail().
# shellcheck shell=bash disable=SC2154

# The source version of the installed Linux package a dependency is built from.
source_version() {
    dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null || fail "$1 is not installed: run scripts/setup.sh first"
}

# apt with deb-src entries derived from the machine's own deb entries, its
# own lists and cache. The machine's apt configuration is read, never changed.
private_apt() {
    local apt_dir="$deps/apt"
    apt-get -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/sources.list.d" \
        -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" \
        -o APT::Sandbox::User="$(id -un)" "$@"
}

derive_source_entries() {
    local apt_dir="$deps/apt" f
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    # One-line entries: "deb [options] uri suite components".
    if [[ -f /etc/apt/sources.list ]]; then
        sed -n -E 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' /etc/apt/sources.list >"$apt_dir/sources.list"
    else
        : >"$apt_dir/sources.list"
    fi
    rm -f "$apt_dir/sources.list.d/"*
    for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [[ -f "$f" ]] || continue
        if [[ "$f" == *.list ]]; then
            sed -n -E 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
        else
            # deb822 stanzas: the type "deb" becomes "deb-src"; stanzas of
            # other types only (deb-src already) stay as they are.
            sed -E '/^Types:/ s/(^Types:|[[:space:]])deb([[:space:]]|$)/\1deb-src\2/' "$f" \
                >"$apt_dir/sources.list.d/$(basename "$f")"
        fi
    done
}

# Downloads Debian's source package NAME=VERSION into DEPS/downloads, once.
fetch_source() {
    local name="$1" version="$2" dsc base dir f
    base="${name}_${version#*:}"
    dsc="$deps/downloads/$base.dsc"
    [[ -f "$dsc" ]] && return 0
    mkdir -p "$deps/downloads"
    for dir in ${source_cache[@]+"${source_cache[@]}"}; do
        [[ -f "$dir/$base.dsc" ]] || continue
        # The files the .dsc lists, beside it.
        local ok=1
        while read -r f; do
            cp "$dir/$f" "$deps/downloads/" 2>/dev/null || ok=0
        done < <(sed -n '/^Files:/,/^[^ ]/ s/^ [0-9a-f]* [0-9]* //p' "$dir/$base.dsc")
        ((ok)) && cp "$dir/$base.dsc" "$dsc" && return 0
    done
    if [[ ! -f "$deps/apt/.updated" ]]; then
        derive_source_entries
        say "reading the source index (private apt lists in $deps/apt)"
        private_apt -q update >"$deps/apt/update.log" 2>&1 || fail "apt-get update failed: see $deps/apt/update.log"
        : >"$deps/apt/.updated"
    fi
    say "downloading the source package $name $version"
    (cd "$deps/downloads" && private_apt -q source --download-only "$name=$version") ||
        fail "apt-get source $name=$version failed"
}

# Unpacks the downloaded source package NAME=VERSION into DIR (afresh).
unpack_source() {
    local name="$1" version="$2" dir="$3"
    rm -rf "$dir"
    mkdir -p "$(dirname "$dir")"
    # apt checked the files against the archive's signed index; dpkg-source
    # only lacks the uploader's key to say so again (its notes go to the log).
    dpkg-source -q -x "$deps/downloads/${name}_${version#*:}.dsc" "$dir" >"$deps/$name-unpack.log" 2>&1 ||
        fail "unpacking $name failed: see $deps/$name-unpack.log"
}

# True when DEPS/NAME.stamp holds KEY: what was built from it is in place.
up_to_date() { [[ -f "$deps/$1.stamp" && "$(cat "$deps/$1.stamp")" == "$2" ]]; }
mark_built() { echo "$2" >"$deps/$1.stamp"; }
