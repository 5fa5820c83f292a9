#!/usr/bin/env bash
# Lays out files an end-to-end run starts from.
#   prepare-files.sh WORKDIR SPEC
# SPEC has one item a line (blank lines and lines starting with # are
# skipped); paths are relative to WORKDIR and parent directories are made:
#   dir PATH              an empty directory
#   fifo PATH             a FIFO (named pipe)
#   bytes FILE HEX...     a file of exactly these bytes
#   vault FILE REC...     a vault file (magic, version 0x0200, entry count)
#                         holding these records in this order. REC is
#                         STAMP:KEY=VALUE; STAMP may be "now" or "now-N"
#                         (seconds), taken from this script's clock.
set -euo pipefail
set -f  # specs are taken word by word, never as globs

if [ $# -ne 2 ]; then
    echo "usage: prepare-files.sh WORKDIR SPEC" >&2
    exit 2
fi
workdir=$1 spec=$(realpath -- "$2")
if [ ! -r "$spec" ]; then
    echo "prepare-files: cannot read $2" >&2
    exit 2
fi
mkdir -p "$workdir"
cd "$workdir"

# printf escapes for little-endian integers.
le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)); }
le32() {
    local v=$(($1 & 0xffffffff))
    printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((v & 255)) $((v >> 8 & 255)) $((v >> 16 & 255)) \
        $((v >> 24 & 255))
}

stamp_of() {
    local now
    now=$(date +%s)
    case "$1" in
        now) echo "$now" ;;
        now-*) echo $((now - ${1#now-})) ;;
        *) echo "$1" ;;
    esac
}

write_vault() {
    local file=$1
    shift
    local out
    out="\\x52\\x46\\x4f\\x63$(le16 $((0x0200)))$(le32 $#)"
    local rec stamp key value
    for rec in "$@"; do
        stamp=$(stamp_of "${rec%%:*}")
        rec=${rec#*:}
        key=${rec%%=*} value=${rec#*=}
        out+="$(le32 "$stamp")\\x$(printf %02x ${#key})$(le16 ${#value})"
        # Keys and values are plain text here: no escapes to protect.
        out+="$key$value"
    done
    printf "$out" >"$file"
}

while read -r item args; do
    case "$item" in
        '' | '#'*) continue ;;
    esac
    # shellcheck disable=SC2086
    set -- $args
    case "$item" in
        dir) mkdir -p "$1" ;;
        fifo)
            mkdir -p "$(dirname "$1")"
            mkfifo "$1"
            ;;
        bytes)
            mkdir -p "$(dirname "$1")"
            file=$1
            shift
            printf "$(printf '\\x%s' "$@")" >"$file"
            ;;
        vault)
            mkdir -p "$(dirname "$1")"
            write_vault "$@"
            ;;
        *)
            echo "prepare-files: unknown item '$item' in $spec" >&2
            exit 2
            ;;
    esac
done <"$spec"
