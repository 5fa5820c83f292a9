#!/usr/bin/env bash
# Durability end to end, through zarvo-host and the real module: what each
# cofrin_sync mode keeps when the host dies by SIGKILL right after its
# natives returned, what it costs in system calls, and what the server's log
# says when the disk lets the module down.
#   durability.sh --host ZARVO-HOST --workdir DIR --case CASE [--clock SHIM]
#                 [--faults SHIM]
# Cases:
#   burst-MODE   changes.sma under strace, MODE one of buffered, interval,
#                write, fsync, default (no setting): counts the journal's
#                write and fdatasync calls against the natives, then how many
#                changes came back
#   clock        under a clock that moves a second per reading, the stamps a
#                replay brings back are the stamps the vault held
#   full-save    a save into a full file system: one line naming the file, and
#                the journal kept, with every change
#   full-journal a journal that cannot be written: one line, not one per change
#   unchanged    under strace, a map change that only reads makes no write,
#                fsync or rename of the vault file; one that sets an entry saves
#                it as ever (a new file, synced, renamed over the old)
# Exit status 77: the case cannot run here (no strace or ptrace, no shim).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
include=$here/scripts
host= workdir= case= clock= faults=
while [ $# -gt 0 ]; do
    case "$1" in
        --host) host=$(realpath -- "$2"); shift 2 ;;
        --workdir) workdir=$2; shift 2 ;;
        --case) case=$2; shift 2 ;;
        --clock) clock=$(realpath -- "$2"); shift 2 ;;
        --faults) faults=$(realpath -- "$2"); shift 2 ;;
        *) echo "durability: unknown option $1" >&2; exit 2 ;;
    esac
done
rm -rf "$workdir" && mkdir -p "$workdir" && cd "$workdir" || exit 2
mkdir -p data/vault

fail() {
    echo "durability ($case): $*" >&2
    for f in *.out *.err; do
        [ -s "$f" ] && { echo "---- $f:" >&2; head -c 3000 "$f" >&2; }
    done
    ls -l data/vault >&2
    exit 1
}

# run NAME SCRIPT [HOST-ARG...]: the host's stdout in NAME.out, stderr in
# NAME.err; the array `prefix` goes before the host's command, and the
# settings in `hostenv` into its environment (and not into a 64-bit tool's
# such as env, which would refuse a 32-bit LD_PRELOAD out loud).
run() {
    local name=$1 script=$2
    shift 2
    (
        for setting in "${hostenv[@]+"${hostenv[@]}"}"; do
            export "${setting?}"
        done
        exec "${prefix[@]+"${prefix[@]}"}" "$host" --include "$include" --datadir data "$@" \
            "$include/$script"
    ) >"$name.out" 2>"$name.err" &
    wait $! 2>/dev/null
}
prefix=()
hostenv=()

# Lines of NAME.err that hold TEXT.
logged() {
    grep -cF -- "$2" "$1.err"
}

changes=400  # changes.sma: 300 sets, 50 removes, 50 touches
outcomes=350 # what changes_check.sma counts: 250 sets, 50 removes, 50 touches

case "$case" in
burst-*)
    mode=${case#burst-}
    command -v strace >/dev/null || { echo "no strace here" >&2; exit 77; }
    strace -qq -o /dev/null true 2>/dev/null || { echo "ptrace is not allowed here" >&2; exit 77; }
    setting=()
    [ "$mode" = default ] || setting=(--localinfo "cofrin_sync=$mode")
    # The host alone, not the compiler it starts: the journal is the host's.
    prefix=(strace -qq -e trace=openat,write,fdatasync -o trace)
    run burst changes.sma "${setting[@]+"${setting[@]}"}"
    rc=$?
    prefix=()
    [ "$rc" -eq $((128 + 9)) ] || fail "changes.sma ended with status $rc, not SIGKILL"
    # The journal's descriptor, then its write and fdatasync calls.
    read -r writes syncs < <(awk '
        /openat\(.*burst\.journal"/ { split($0, r, "= "); fd = r[2] + 0; open = 1; next }
        open && $0 ~ "^write\\(" fd ","     { w++ }
        open && $0 ~ "^fdatasync\\(" fd "\\)" { s++ }
        END { print w + 0, s + 0 }' trace)
    run check changes_check.sma || fail "changes_check.sma failed"
    kept=$(awk -F'[: ]+' '{ n += $3 } END { print n }' check.out)
    echo "durability: $mode: $changes natives, $writes journal writes, $syncs fdatasync calls," \
        "$kept of $outcomes outcomes came back"
    case "$mode" in
    write | fsync)
        [ "$writes" -eq "$changes" ] || fail "$writes writes for $changes changes, not one each"
        [ "$kept" -eq "$outcomes" ] || fail "$kept of $outcomes changes came back"
        want=0
        [ "$mode" = fsync ] && want=$changes
        [ "$syncs" -eq "$want" ] || fail "$syncs fdatasync calls, not $want"
        ;;
    *)
        # The journal goes through the stream's buffer: a few writes of a
        # buffer each, not one per record.
        [ "$writes" -ge 1 ] || fail "no journal write was traced: the trace is not read right"
        [ $((writes * 10)) -le "$changes" ] || fail "$writes writes for $changes changes"
        [ "$syncs" -eq 0 ] || fail "$syncs fdatasync calls"
        ;;
    esac
    ;;
clock)
    [ -n "$clock" ] || { echo "no clock shim given" >&2; exit 77; }
    hostenv=("LD_PRELOAD=$clock")
    run held clock.sma --localinfo cofrin_sync=write
    rc=$?
    [ "$rc" -eq $((128 + 9)) ] || fail "clock.sma ended with status $rc, not SIGKILL"
    run replayed clock_check.sma --localinfo cofrin_sync=write || fail "clock_check.sma failed"
    cmp -s held.out replayed.out || {
        diff -u held.out replayed.out >&2
        fail "the replay changed stamps (held -, replayed +)"
    }
    # The shim must have moved the clock: four stamps, four seconds.
    [ "$(grep -o '@ [0-9]*' held.out | sort -u | wc -l)" -eq 4 ] ||
        fail "the stamps do not come from a clock that moves at every reading"
    echo "durability: the replay kept every stamp"
    ;;
full-save)
    # 160 KiB: the journal of 100 values of 1000 bytes fits, a snapshot of
    # them beside it does not.
    full=data/vault
    if mount -t tmpfs -o size=160k tmpfs "$full" 2>/dev/null; then
        trap 'umount -l "$workdir/$full"' EXIT
        run big big.sma --localinfo cofrin_sync=write || fail "big.sma failed"
    elif [ -n "$faults" ]; then
        # No small file system to be had: the fault shim refuses the save's
        # writes instead, as a full disk would.
        hostenv=("LD_PRELOAD=$faults" COFRIN_FAULT_MATCH=/vault/big.vault.tmp
            COFRIN_FAULT_OP=fwrite COFRIN_FAULT_AT=1 COFRIN_FAULT_ACTION=sticky)
        run big big.sma --localinfo cofrin_sync=write || fail "big.sma failed"
        hostenv=()
    else
        echo "neither a tmpfs nor the fault shim" >&2
        exit 77
    fi
    [ "$(logged big "[Cofrin] ")" -eq 1 ] || fail "not one line in the log"
    [ "$(logged big "data/vault/big.vault could not be saved (No space left on device); the journal is kept")" -eq 1 ] ||
        fail "the failed save was not logged with its file and error"
    [ -s data/vault/big.journal ] || fail "the journal is gone"
    # On a disk with room the next open brings every value back.
    mkdir -p rescued/vault && cp data/vault/big.vault data/vault/big.journal rescued/vault/ ||
        fail "cannot copy the files off"
    "$host" --include "$include" --datadir rescued "$include/big_check.sma" >check.out 2>check.err ||
        fail "big_check.sma failed"
    [ "$(cat check.out)" = "values back: 100 of 100" ] || fail "not every value came back"
    [ "$(logged check "100 journal records replayed")" -eq 1 ] || fail "the replay was not logged"
    echo "durability: the failed save was logged once and its journal kept every change"
    ;;
full-journal)
    [ -n "$faults" ] || { echo "no fault shim given" >&2; exit 77; }
    hostenv=("LD_PRELOAD=$faults" COFRIN_FAULT_MATCH=/vault/big.journal
        COFRIN_FAULT_OP=fwrite COFRIN_FAULT_AT=3 COFRIN_FAULT_ACTION=sticky)
    run big big.sma --localinfo cofrin_sync=write || fail "big.sma failed"
    hostenv=()
    [ "$(logged big "data/vault/big.journal: a record could not be written (No space left on device)")" -eq 1 ] ||
        fail "the failed record was not logged once"
    [ "$(logged big "[Cofrin] ")" -eq 1 ] || fail "not one line in the log"
    echo "durability: 100 changes, one line about the journal"
    ;;
unchanged)
    command -v strace >/dev/null || { echo "no strace here" >&2; exit 77; }
    strace -qq -o /dev/null true 2>/dev/null || { echo "ptrace is not allowed here" >&2; exit 77; }
    run fill unchanged_fill.sma || fail "unchanged_fill.sma failed"
    # These hosts exit normally under strace, and a leak check cannot run
    # under ptrace; the sanitizer's other checks still do.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    # -f: the save runs on a thread of its own; a traced thread's lines
    # start with its id.
    prefix=(strace -f -qq -e trace=openat,rename,renameat,renameat2,fsync,fdatasync -o read.trace)
    run read unchanged_read.sma || fail "unchanged_read.sma failed"
    prefix=(strace -f -qq -e trace=openat,rename,renameat,renameat2,fsync,fdatasync -o set.trace)
    run set unchanged_set.sma || fail "unchanged_set.sma failed"
    prefix=()
    [ "$(cat read.out)" = closed ] && [ "$(cat set.out)" = closed ] || fail "a close failed"
    call='^([0-9]+ +)?'
    # The read: the vault file opened for reading only, no temporary file,
    # no rename, no sync.
    grep -q 'map\.vault", O_RDONLY' read.trace || fail "the trace does not show the vault's load"
    if grep -E "map\.vault\", O_(WRONLY|RDWR)|map\.vault\.tmp|${call}(rename|fsync|fdatasync)" read.trace; then
        fail "the read-only map change wrote the vault"
    fi
    # The set: a save as before, to a new file, synced and renamed over.
    grep -q 'map\.vault\.tmp", O_WRONLY|O_CREAT|O_EXCL' set.trace || fail "no temporary file was made"
    grep -qE "${call}rename(at2?)?\(.*map\.vault\.tmp\".*map\.vault\"" set.trace || fail "no rename"
    [ "$(grep -cE "${call}fsync" set.trace)" -ge 2 ] || fail "the file and its directory were not synced"
    [ ! -e data/vault/map.journal ] || fail "a journal was left"
    echo "durability: the read-only map change made no write, rename or sync; the set saved"
    ;;
*)
    echo "durability: unknown case $case" >&2
    exit 2
    ;;
esac
