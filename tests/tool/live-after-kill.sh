#!/usr/bin/env bash
# cofrin-vault --live against what a real SIGKILL left: live_write.sma saves
# a vault, changes it and dies; dump --live (and count --live) must show
# exactly what the next cofrin_open reads (live_reopen.sma opens and saves
# it), byte for byte in dump's JSON, and must leave the files as they were.
# Run with the default journal sync mode and with cofrin_sync=buffered, where
# only a part of the journal reaches the file.
#   live-after-kill.sh --host ZARVO-HOST --tool COFRIN-VAULT --workdir DIR
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
host= tool= workdir=
while [ $# -gt 0 ]; do
    case "$1" in
        --host) host=$(realpath -- "$2"); shift 2 ;;
        --tool) tool=$(realpath -- "$2"); shift 2 ;;
        --workdir) workdir=$2; shift 2 ;;
        *) echo "live-after-kill: unknown option $1" >&2; exit 2 ;;
    esac
done

fail() {
    echo "live-after-kill: $*" >&2
    ls -l vault >&2
    exit 1
}

for sync in default buffered; do
    rm -rf "$workdir" && mkdir -p "$workdir" && cd "$workdir" || exit 2
    extra=()
    [ "$sync" = default ] || extra=(--localinfo "cofrin_sync=$sync")
    "$host" --datadir . "${extra[@]}" "$here/scripts/live_write.sma" >write.out 2>write.err &
    wait $! 2>/dev/null
    rc=$?
    [ "$rc" -eq $((128 + 9)) ] || fail "$sync: live_write.sma ended with status $rc, not SIGKILL"
    [ -s vault/live.vault ] && [ -f vault/live.journal ] ||
        fail "$sync: the crash did not leave a vault file and a journal"
    cp -a vault left

    "$tool" dump vault/live.vault --live --format json >live.json 2>live.err ||
        fail "$sync: dump --live failed: $(cat live.err)"
    grep -q "replayed in memory" live.err || fail "$sync: dump --live did not say what it replayed"
    "$tool" count vault/live.vault --live >count.out 2>/dev/null || fail "$sync: count --live failed"
    diff -r left vault >/dev/null || fail "$sync: --live changed the files the crash left"

    "$host" --datadir . "${extra[@]}" "$here/scripts/live_reopen.sma" >reopen.out 2>reopen.err ||
        fail "$sync: live_reopen.sma failed: $(cat reopen.out reopen.err)"
    [ ! -e vault/live.journal ] || fail "$sync: the reopen left the journal"
    "$tool" dump vault/live.vault --format json >after.json 2>after.err ||
        fail "$sync: dump after the reopen failed: $(cat after.err)"
    if ! cmp -s live.json after.json; then
        diff live.json after.json | head -20 >&2
        fail "$sync: dump --live is not what the next open read (<: live, >: after the open)"
    fi
    entries=$(grep -c '"key"' after.json)
    [ "$(cat count.out)" = "$entries" ] || fail "$sync: count --live $(cat count.out), $entries entries"
    [ "$entries" -gt 1000 ] || fail "$sync: only $entries entries: the journal brought too little"
    echo "live-after-kill: $sync: ok ($entries entries, $(stat -c %s left/live.journal) journal bytes)"
done
