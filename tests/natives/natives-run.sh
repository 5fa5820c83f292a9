#!/usr/bin/env bash
# One end-to-end step of the natives tests: lays out the files the run starts
# from, runs zarvo-host through the e2e runner (run-e2e.sh: stdout, exit
# status, stderr texts), then checks the files the run left.
#   natives-run.sh --runner RUN-E2E --workdir W [--fresh] [--prepare SPEC]
#                  [--files SPEC] -- RUN-E2E-ARGUMENTS...
# --fresh empties W first; without it the step sees what earlier steps of its
# chain left there. SPEC formats: prepare-files.sh and check-files.sh.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
runner= workdir= fresh=0 prepare= files=
while [ $# -gt 0 ]; do
    case "$1" in
        --runner) runner=$2; shift 2 ;;
        --workdir) workdir=$2; shift 2 ;;
        --fresh) fresh=1; shift ;;
        --prepare) prepare=$2; shift 2 ;;
        --files) files=$2; shift 2 ;;
        --) shift; break ;;
        *) echo "natives-run: unknown option $1" >&2; exit 2 ;;
    esac
done
if [ -z "$runner" ] || [ -z "$workdir" ]; then
    echo "natives-run: --runner and --workdir are required" >&2
    exit 2
fi

if [ "$fresh" -eq 1 ]; then
    rm -rf "$workdir"
fi
mkdir -p "$workdir"
if [ -n "$prepare" ]; then
    "$here/prepare-files.sh" "$workdir" "$prepare" || exit 1
fi
"$runner" --workdir "$workdir" "$@" || exit 1
if [ -n "$files" ]; then
    "$here/check-files.sh" "$workdir" "$files" || exit 1
fi
