#!/usr/bin/env bash
# scripts/demo on a built tree shows the product in a screenful: it exits 0,
# prints under 80 lines, and announces its one deliberate error before the
# host reports it.
#   check-demo.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1 build=$2
out=$(BUILD_DIR=$build "$src/scripts/demo" --no-build 2>&1)
rc=$?
fail() { printf '%s\n' "$out"; echo "check-demo: $*" >&2; exit 1; }
[ "$rc" -eq 0 ] || fail "scripts/demo exited with $rc"
lines=$(wc -l <<<"$out")
[ "$lines" -lt 80 ] || fail "scripts/demo printed $lines lines"
announced=$(grep -n 'on purpose' <<<"$out" | head -n 1 | cut -d: -f1)
reported=$(grep -n 'Run time error' <<<"$out" | head -n 1 | cut -d: -f1)
[ -n "$announced" ] && [ -n "$reported" ] && [ "$announced" -lt "$reported" ] ||
    fail "the deliberate error is not announced before it happens"
[ "$(grep -c 'Run time error' <<<"$out")" -eq 1 ] || fail "more than one run-time error"
echo "check-demo: $lines lines, exit 0"
