#!/usr/bin/env bash
# A throw-away database server for the SQL dump's load test: started on a
# socket inside DIR (no network), as an unprivileged user when run as root,
# and stopped again.
#   sql-server.sh available postgresql|mariadb       exit 0 when installed
#   sql-server.sh start KIND DIR [NAME=VALUE...]       a fresh server, database "t", with
#                                                      these server settings (e.g. hostile ones)
#   sql-server.sh load KIND DIR FILE                   runs the SQL script FILE, stopping at an error
#   sql-server.sh query KIND DIR SQL                   prints the rows, fields split by '|'
#   sql-server.sh stop KIND DIR
#   sql-server.sh log KIND DIR                         the server's log, for a failure
set -euo pipefail
action=$1 kind=$2 dir=${3:-}
settings=("${@:4}")

pg_bin=
for d in /usr/lib/postgresql/*/bin; do
    if [ -x "$d/initdb" ]; then pg_bin=$d; fi
done

# Servers refuse to run as root: use the package's own user, or nobody.
as_user() {
    if [ "$(id -u)" -ne 0 ]; then
        "$@"
        return
    fi
    local user=nobody
    case "$kind" in
        postgresql) id postgres >/dev/null 2>&1 && user=postgres ;;
        mariadb) id mysql >/dev/null 2>&1 && user=mysql ;;
    esac
    runuser -u "$user" -- "$@"
}

case "$action:$kind" in
    available:postgresql) [ -n "$pg_bin" ] && command -v psql >/dev/null ;;
    available:mariadb) command -v mariadbd >/dev/null && command -v mariadb-install-db >/dev/null ;;

    start:postgresql)
        mkdir -p "$dir"
        chmod 777 "$dir"
        as_user "$pg_bin/initdb" -D "$dir/data" -E UTF8 --locale=C.UTF-8 -A trust -U postgres \
            >"$dir/initdb.log" 2>&1
        as_user "$pg_bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
            -o "-k $dir -c listen_addresses='' ${settings[*]/#/-c }" start >/dev/null
        as_user psql -h "$dir" -U postgres -X -q -c 'CREATE DATABASE t' postgres
        ;;
    log:postgresql) cat "$dir/server.log" 2>/dev/null || true ;;
    log:mariadb) cat "$dir/server.log" 2>/dev/null || true ;;
    load:postgresql)
        as_user env PGCLIENTENCODING=UTF8 psql -h "$dir" -U postgres -X -q -v ON_ERROR_STOP=1 -f "$4" t ;;
    query:postgresql)
        as_user psql -h "$dir" -U postgres -X -q -A -t -c "$4" t ;;
    stop:postgresql)
        as_user "$pg_bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true ;;

    start:mariadb)
        mkdir -p "$dir/tmp"
        chmod 777 "$dir" "$dir/tmp"
        # A temporary directory of its own: two servers set up at once in one
        # /tmp name their temporary tables alike and fail.
        export TMPDIR=$dir/tmp
        if ! as_user mariadb-install-db --no-defaults --datadir="$dir/data" --skip-test-db \
            --auth-root-authentication-method=normal >"$dir/install.log" 2>&1; then
            echo "sql-server: mariadb-install-db failed; its output:" >&2
            cat "$dir/install.log" >&2
            exit 1
        fi
        as_user mariadbd --no-defaults --datadir="$dir/data" --socket="$dir/sock" \
            --skip-networking --pid-file="$dir/pid" --log-error="$dir/server.log" \
            "${settings[@]/#/--}" \
            </dev/null >/dev/null 2>&1 &
        for _ in $(seq 1200); do  # two minutes: a loaded 2-core machine starts it slowly
            # IF NOT EXISTS: a try whose answer was lost may have made it.
            if mariadb --no-defaults -S "$dir/sock" -u root -e 'CREATE DATABASE IF NOT EXISTS t' \
                2>/dev/null; then
                exit 0
            fi
            sleep 0.1
        done
        echo "sql-server: mariadb did not start; its log:" >&2
        cat "$dir/server.log" >&2
        exit 1
        ;;
    load:mariadb)
        mariadb --no-defaults -S "$dir/sock" -u root t <"$4" ;;
    query:mariadb)
        mariadb --no-defaults -S "$dir/sock" -u root -N -B t -e "$4" | tr '\t' '|' ;;
    stop:mariadb)
        if [ -f "$dir/pid" ]; then
            pid=$(cat "$dir/pid")
            kill "$pid" 2>/dev/null || true
            for _ in $(seq 100); do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.1
            done
        fi
        ;;
    *)
        echo "sql-server: unknown action or kind: $action $kind" >&2
        exit 2
        ;;
esac
