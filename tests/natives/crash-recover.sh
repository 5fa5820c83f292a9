#!/usr/bin/env bash
# Crash and recover, end to end: crash_write.sma makes changes and dies by
# SIGKILL; crash_read.sma, in the next run, must find exactly the changes
# whose records had reached the journal file by then, no more and no fewer.
# The vault journals through stdio's buffer alone (cofrin_sync=buffered), and
# what reached the file depends on that buffer, so the expected output is
# worked out here from the journal's size and the record sizes the writer
# produces for crash_write.sma's sequence. A third run reads the same again:
# the recovered changes were saved.
#   crash-recover.sh --host ZARVO-HOST --workdir DIR
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
host= workdir=
while [ $# -gt 0 ]; do
    case "$1" in
        --host) host=$(realpath -- "$2"); shift 2 ;;
        --workdir) workdir=$2; shift 2 ;;
        *) echo "crash-recover: unknown option $1" >&2; exit 2 ;;
    esac
done
rm -rf "$workdir" && mkdir -p "$workdir" && cd "$workdir" || exit 2

run() {
    "$host" --include "$here/scripts" --datadir . --localinfo cofrin_sync=buffered \
        "$here/scripts/$1" >"$2" 2>"$2.err" &
    wait $! 2>/dev/null
}

fail() {
    echo "crash-recover: $*" >&2
    for f in *.out *.err; do
        [ -s "$f" ] && { echo "---- $f:" >&2; head -c 2000 "$f" >&2; }
    done
    ls -l vault >&2
    exit 1
}

run crash_write.sma write.out
rc=$?
[ "$rc" -eq $((128 + 9)) ] || fail "crash_write.sma ended with status $rc, not SIGKILL"
[ -f vault/crash.journal ] || fail "no journal was left by the crash"
size=$(stat -c %s vault/crash.journal)

# Record sizes: insert 8 + K + V, remove 2 + K, prune 9. The first changes:
# set a=x (10), prune (9), pset perm=1 (13), set gone=x (13), remove gone (6),
# set old=x (12), prune (9), touch of the absent t (an insert of "", 9).
head=81
per_set=20 # set k10000=v10000 and on
writes=12000
if [ "$size" -lt $((head + per_set)) ]; then
    fail "only $size journal bytes reached the file: too few to show anything"
fi
recovered=$(((size - head) / per_set))
if [ "$recovered" -ge "$writes" ]; then
    fail "every record reached the file ($size bytes): the crash lost nothing to test"
fi

expected=$(mktemp)
trap 'rm -f "$expected"' EXIT
cat >"$expected" <<END
a, pruned: 0
perm: 1 [1]
  stamp: 0
gone, removed: 0
old, pruned: 0
t: 1 []
  stamp: 555
sets recovered: $recovered
sets recovered after a gap: 0
wrong values: 0
END

for pass in read reread; do
    run crash_read.sma $pass.out || fail "crash_read.sma failed ($pass)"
    if ! cmp -s "$expected" $pass.out; then
        diff -u "$expected" $pass.out >&2
        fail "$pass: not what the $size journal bytes hold (expected -, got +)"
    fi
    [ "$(ls vault)" = crash.vault ] || fail "$pass left more than crash.vault"
done
echo "crash-recover: ok ($size journal bytes, $recovered of $writes sets recovered)"
