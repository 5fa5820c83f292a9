#!/usr/bin/env bash
# Runs zarvo-host once and checks what it did: stdout byte for byte against a
# file, the exit status, and texts that must appear on stderr. Used by
# cofrin_e2e_test() (tests/e2e/CofrinE2E.cmake); on failure it shows all
# three.
#   run-e2e.sh --host H --workdir W [--fresh] --expect-stdout FILE
#              [--expect-exit N|SIGNAME] [--expect-stderr TEXT]...
#              [--env NAME=VALUE]... -- HOST-ARGS...
# COFRIN_E2E_HOST_PREFIX, when set, is put before the host's command (split
# at spaces): how the valgrind pass runs every script under memcheck.
# The host runs in W (emptied first with --fresh), so relative paths and the
# default data directory land there and later steps of a chain see them;
# HOST-ARGS that are paths must therefore be absolute.
set -uo pipefail

host= workdir= fresh=0 expect_stdout= expect_exit=0
expect_stderr=()
host_env=()
while [ $# -gt 0 ]; do
    case "$1" in
        --host) host=$2; shift 2 ;;
        --workdir) workdir=$2; shift 2 ;;
        --fresh) fresh=1; shift ;;
        --expect-stdout) expect_stdout=$2; shift 2 ;;
        --expect-exit) expect_exit=$2; shift 2 ;;
        --expect-stderr) expect_stderr+=("$2"); shift 2 ;;
        --env) host_env+=("$2"); shift 2 ;;
        --) shift; break ;;
        *) echo "run-e2e: unknown option $1" >&2; exit 2 ;;
    esac
done
if [ -z "$host" ] || [ -z "$workdir" ] || [ -z "$expect_stdout" ]; then
    echo "run-e2e: --host, --workdir and --expect-stdout are required" >&2
    exit 2
fi

# The host runs elsewhere: give it absolute paths (CMake does).
host=$(realpath -- "$host") expect_stdout=$(realpath -- "$expect_stdout")

if [ "$fresh" -eq 1 ]; then
    rm -rf "$workdir"
fi
mkdir -p "$workdir"
cd "$workdir" || exit 2

out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
# Waited for in the background: a host killed by a signal is the expected end
# of some tests, not news for bash to report.
read -r -a host_prefix <<<"${COFRIN_E2E_HOST_PREFIX:-}"
env "${host_env[@]+"${host_env[@]}"}" "${host_prefix[@]+"${host_prefix[@]}"}" "$host" "$@" \
    >"$out" 2>"$err" &
wait $! 2>/dev/null
rc=$?

# A status above 128 is death by a signal; name it the way tests expect it.
status=$rc
if [ "$rc" -gt 128 ]; then
    status=SIG$(kill -l $((rc - 128)))
fi

failed=0
if [ "$status" != "$expect_exit" ]; then
    echo "run-e2e: exit status $status, expected $expect_exit" >&2
    failed=1
fi
if ! cmp -s "$expect_stdout" "$out"; then
    echo "run-e2e: stdout differs from $expect_stdout (expected -, got +):" >&2
    diff -u "$expect_stdout" "$out" | tail -n +3 >&2
    failed=1
fi
for text in "${expect_stderr[@]+"${expect_stderr[@]}"}"; do
    if ! grep -qF -- "$text" "$err"; then
        echo "run-e2e: stderr lacks: $text" >&2
        failed=1
    fi
done
if [ "$failed" -ne 0 ]; then
    echo "---- command (in $workdir): $host $*" >&2
    echo "---- stderr:" >&2
    cat "$err" >&2
    exit 1
fi
echo "run-e2e: ok (exit $status)"
