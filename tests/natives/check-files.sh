#!/usr/bin/env bash
# Checks the files an end-to-end run left in its directory against a spec.
#   check-files.sh WORKDIR SPEC
# SPEC has one check a line (blank lines and lines starting with # are
# skipped); paths are relative to WORKDIR:
#   listing DIR NAME...   DIR holds exactly these entries, no more, no fewer
#   absent PATH           nothing exists at PATH
#   bytes FILE HEX...     FILE holds exactly these bytes
#   size FILE N           FILE holds N bytes
#   kept FILE HEX...      exactly one copy of FILE was kept aside, named
#                         FILE.bad-<digits> (maybe with -<digits> after it),
#                         and it holds exactly these bytes
#   records FILE REC...   FILE is a vault file (magic 52 46 4F 63, version
#                         00 02) whose entry count and records are exactly
#                         these, in any order, with nothing after them. REC is
#                         STAMP:KEY=VALUE; a STAMP of "now" or "now-N"
#                         stands for any stamp within 600 seconds of this
#                         check's clock (less N seconds).
#                         Keys and values are written as they stand (no
#                         spaces, ":" or "=" in keys).
set -uo pipefail
set -f  # specs are taken word by word, never as globs

if [ $# -ne 2 ]; then
    echo "usage: check-files.sh WORKDIR SPEC" >&2
    exit 2
fi
workdir=$1 spec=$(realpath -- "$2")
if [ ! -r "$spec" ]; then
    echo "check-files: cannot read $2" >&2
    exit 2
fi
cd "$workdir" || exit 2

failures=0
fail() {
    echo "check-files: $*" >&2
    failures=$((failures + 1))
}

# ---- Little-endian reads from the array `b` of byte values.
u8() { echo $((b[$1])); }
u16() { echo $((b[$1] | b[$1 + 1] << 8)); }
u32() { echo $((b[$1] | b[$1 + 1] << 8 | b[$1 + 2] << 16 | b[$1 + 3] << 24)); }
i32() {
    local v
    v=$(u32 "$1")
    echo $((v >= 2147483648 ? v - 4294967296 : v))
}
# The text of `len` bytes from offset `off`.
text() {
    local off=$1 len=$2 out="" i
    for ((i = 0; i < len; i++)); do
        out+=$(printf "\\$(printf %03o "${b[off + i]}")")
    done
    printf '%s' "$out"
}

check_listing() {
    local dir=$1
    shift
    if [ ! -d "$dir" ]; then
        fail "listing $dir: no such directory"
        return
    fi
    local want got
    want=$(printf '%s\n' "$@" | sed '/^$/d' | sort)
    got=$(cd "$dir" && ls -A | sort)
    if [ "$want" != "$got" ]; then
        fail "listing $dir: expected [$(echo $want)], found [$(echo $got)]"
    fi
}

check_bytes() {
    local file=$1
    shift
    if [ ! -f "$file" ]; then
        fail "bytes $file: no such file"
        return
    fi
    local want got
    want=$(echo "$@" | tr 'A-F' 'a-f' | tr -s ' ')
    got=$(od -An -v -tx1 "$file" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
    if [ "$want" != "$got" ]; then
        fail "bytes $file: expected [$want], found [$got]"
    fi
}

check_kept() {
    local file=$1 dir name copies=()
    shift
    dir=$(dirname "$file")
    name=$(basename "$file")
    while IFS= read -r entry; do
        if [[ "$entry" =~ ^"$name".bad-[0-9]+(-[0-9]+)?$ ]]; then
            copies+=("$dir/$entry")
        fi
    done < <(ls -A "$dir" 2>/dev/null)
    if [ "${#copies[@]}" -ne 1 ]; then
        fail "kept $file: ${#copies[@]} copies kept aside, expected one"
        return
    fi
    check_bytes "${copies[0]}" "$@"
}

check_records() {
    local file=$1
    shift
    if [ ! -f "$file" ]; then
        fail "records $file: no such file"
        return
    fi
    b=($(od -An -v -tu1 "$file"))
    local size=${#b[@]}
    if [ "$size" -lt 10 ]; then
        fail "records $file: $size bytes, shorter than the header"
        return
    fi
    if [ "$(u32 0)" -ne $((0x634F4652)) ] || [ "$(u16 4)" -ne $((0x0200)) ]; then
        fail "records $file: wrong magic or version"
        return
    fi
    local count
    count=$(i32 6)
    if [ "$count" -ne $# ]; then
        fail "records $file: entry count $count, expected $#"
    fi
    local off=10 found=() stamp k v
    while [ "$off" -lt "$size" ]; do
        if [ $((off + 7)) -gt "$size" ]; then
            fail "records $file: a record header is cut at offset $off"
            return
        fi
        stamp=$(i32 "$off") k=$(u8 $((off + 4))) v=$(u16 $((off + 5)))
        if [ $((off + 7 + k + v)) -gt "$size" ]; then
            fail "records $file: the record at offset $off runs past the end"
            return
        fi
        found+=("$stamp:$(text $((off + 7)) "$k")=$(text $((off + 7 + k)) "$v")")
        off=$((off + 7 + k + v))
    done
    # Match every expected record once; "now[-N]" matches a stamp near it.
    local now rec i matched want
    now=$(date +%s)
    for rec in "$@"; do
        matched=0
        for i in "${!found[@]}"; do
            local f=${found[i]}
            if [[ "${rec%%:*}" == now* ]]; then
                local fstamp=${f%%:*} ago=${rec%%:*}
                ago=${ago#now}
                ago=${ago#-}
                want=$((now - ${ago:-0}))
                if [ "${f#*:}" = "${rec#*:}" ] && [ $((want - fstamp)) -le 600 ] &&
                    [ $((fstamp - want)) -le 600 ]; then
                    matched=1
                fi
            elif [ "$f" = "$rec" ]; then
                matched=1
            fi
            if [ "$matched" -eq 1 ]; then
                unset 'found[i]'
                break
            fi
        done
        if [ "$matched" -eq 0 ]; then
            fail "records $file: no record $rec"
        fi
    done
    for rec in "${found[@]+"${found[@]}"}"; do
        fail "records $file: unexpected record $rec"
    done
}

while read -r check args; do
    case "$check" in
        '' | '#'*) continue ;;
    esac
    # shellcheck disable=SC2086
    set -- $args
    case "$check" in
        listing) check_listing "$@" ;;
        absent) [ ! -e "$1" ] || fail "absent $1: it exists" ;;
        bytes) check_bytes "$@" ;;
        size)
            if [ ! -f "$1" ]; then
                fail "size $1: no such file"
            elif [ "$(stat -c %s "$1")" -ne "$2" ]; then
                fail "size $1: $(stat -c %s "$1") bytes, expected $2"
            fi
            ;;
        records) check_records "$@" ;;
        kept) check_kept "$@" ;;
        *) fail "unknown check '$check' in $spec" ;;
    esac
done <"$spec"

if [ "$failures" -ne 0 ]; then
    echo "---- files in $workdir:" >&2
    find . -type f -exec ls -l {} + >&2
    exit 1
fi
echo "check-files: ok"
