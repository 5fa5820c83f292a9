#!/usr/bin/env bash
# Shared vaults end to end: real redis-server processes on unix sockets in
# a temporary directory, and two or three real zarvo-host processes, each a
# server of one community with its own data directory and server id.
#   shared.sh --host ZARVO-HOST --workdir DIR --case CASE [--skew SHIM]
# Cases:
#   converge      three servers write the same keys at once, clocks 1.5 s
#                 apart; one behind overwrites one ahead: all end the same
#   prune         a prune removes elsewhere only what is still in range there
#   outage-stop   Redis stopped, killed or frozen for 3 s (OUTAGE_SECONDS)
#                 while a server
#   outage-kill   writes: the other server gets every change
#   outage-freeze
#   crash         a server killed right after its changes returned sends them
#                 when it runs again
#   crash-buffered  the same in buffered mode, Redis away while it writes:
#                 every change the journal's file kept reaches the other
#                 server, though that file and the outbox file fill their
#                 buffers at different rates
#   crash-interval  the same in the other modes (interval and write with
#   crash-write   5000 changes, past a megabyte of outbox file); in write and
#   crash-fsync   fsync modes every change that returned arrives
#   empty         Redis restarted empty: the servers re-seed it, and a server
#                 that joins afterwards finds everything
#   counter       three servers add to the same counters while one of them
#                 is stopped and Redis restarts empty: increments Redis had
#                 acknowledged that the stopped server had not read, and
#                 increments made while Redis was away, all count once
#   failover      the master dies and a replica that lagged takes over: the
#                 changes it lacks are sent again
#   sentinel      the master dies and Sentinel promotes its replica: the
#                 servers ask Sentinel again and carry on
#   trimmed       a server that read nothing while the feed was trimmed past
#                 its place reads Redis's whole copy
#   auth          a Redis with a password: a server that has it replicates,
#                 one with a wrong one is refused, said once, never the password
#   apply         the settling function alone: a key twice in a batch, a
#                 batch sent again, a lost change number, a stale change,
#                 a batch that follows a missing one, and the counters'
#                 cases of counter_merges.txt
#   order         the first of several batches in flight fails (the node
#                 answers as if it lacked the functions) while the later
#                 ones reach the function: none of them is lost
#   dupid         a second server with an id that a live server holds is
#                 refused, and its change never reaches Redis; a server
#                 without an id opens no shared vault
#   cluster       a three-node Cluster, three vaults on its three nodes: two
#                 servers write into all of them while slots move (keys
#                 split, then all moved, then the slot: TRYAGAIN, ASK and
#                 MOVED), and a node loses the function library; nothing is
#                 lost, no increment counts twice.
#                 CLUSTER_MOVES slots move (1), CLUSTER_COUNT changes per
#                 server and vault (150)
#   cluster-failover  the same on three masters with a replica each, one
#                 master killed while they write: its replica takes over
#   cluster-empty the same, one master restarted empty while they write: its
#                 vault is re-seeded, and no increment is lost
# Redis servers and hosts are stopped by their process ids.
# Exit status 77: no redis-server here.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/scripts
host= workdir= case= skew=
while [ $# -gt 0 ]; do
    case "$1" in
        --host) host=$(realpath -- "$2"); shift 2 ;;
        --workdir) workdir=$2; shift 2 ;;
        --case) case=$2; shift 2 ;;
        --skew) skew=$(realpath -- "$2"); shift 2 ;;
        *) echo "shared: unknown option $1" >&2; exit 2 ;;
    esac
done
command -v redis-server >/dev/null || { echo "no redis-server here" >&2; exit 77; }
rm -rf "$workdir" && mkdir -p "$workdir" && cd "$workdir" || exit 2
work=$(pwd)

redis_pids=()
host_pids=()
cleanup() {
    for pid in "${host_pids[@]+"${host_pids[@]}"}" "${redis_pids[@]+"${redis_pids[@]}"}"; do
        kill -CONT "$pid" 2>/dev/null
        kill -KILL "$pid" 2>/dev/null
    done
}
trap cleanup EXIT

fail() {
    echo "shared ($case): $*" >&2
    for f in *.out *.err *.log; do
        [ -s "$f" ] && { echo "---- $f:" >&2; tail -c 3000 "$f" >&2; }
    done
    exit 1
}

# start_redis NAME [redis-server options...]: a server on NAME.sock, its
# files in NAME/, its process id in redis_pid.
start_redis() {
    local name=$1
    shift
    mkdir -p "$work/$name"
    redis-server --port 0 --unixsocket "$work/$name.sock" --dir "$work/$name" --save "" \
        --appendonly no --daemonize no "$@" >>"$work/$name.log" 2>&1 &
    redis_pid=$!
    redis_pids+=("$redis_pid")
    for _ in $(seq 100); do
        redis-cli -s "$work/$name.sock" ping >/dev/null 2>&1 && return 0
        kill -0 "$redis_pid" 2>/dev/null || break
        sleep 0.05
    done
    return 1
}

# restart_empty: the Redis named "redis" killed and started again without
# its data.
restart_empty() {
    kill -KILL "$redis_pid"; wait "$redis_pid"; rm -rf "$work/redis"
    sleep 0.5
    start_redis redis || fail "redis-server did not start again"
}

# The address every host is given: a link, so that a failover can point it
# at another server.
address=$work/link.sock
point_at() { ln -sfn "$work/$1.sock" "$address"; }

# run_host ROLE ID SKEW-MS SCRIPT [host args...]: starts a server in
# hostROLE/ (params.inc with SERVER ROLE), output in hostROLE.out/.err;
# its process id in host_pid.
run_host() {
    local role=$1 id=$2 ms=$3 script=$4
    shift 4
    local dir=$work/host$role
    mkdir -p "$dir"
    printf '#define SERVER_NUMBER %s\n%s\n' "$role" "${params:-}" >"$dir/params.inc"
    (
        if [ "$ms" != 0 ] && [ -n "$skew" ]; then
            export LD_PRELOAD=$skew COFRIN_SKEW_MS=$ms
        fi
        exec "$host" --include "$scripts" --include "$dir" --datadir "$dir/data" \
            --localinfo "cofrin_shared=$address" --localinfo "cofrin_shared_id=$id" \
            --localinfo cofrin_shared_namespace=test "$@" "$scripts/$script"
    ) >"host$role.out" 2>"host$role.err" &
    host_pid=$!
    host_pids+=("$host_pid")
}

# wait_host PID [STATUS]: fails unless the host ends with STATUS (0).
wait_host() {
    wait "$1"
    local status=$?
    [ "$status" -eq "${2:-0}" ] || fail "a host ended with status $status"
}

logged() { grep -cF -- "$2" "$1.err"; }

# A TCP port to try a server on; the caller tries a few.
random_port() { echo $((20000 + RANDOM % 40000)); }

# timed_hosts_hold_all PID...: the hosts of timed.sma end well, and each
# reports all of a0.. and b0...
timed_hosts_hold_all() {
    for pid in "$@"; do wait_host "$pid"; done
    for h in host1 host2 host3; do
        [ "$(grep -cx '[ab]: 100 of 100' $h.out)" -eq 2 ] || fail "$h lacks changes"
    done
}

# start_node N PORT [PERSIST]: Cluster node N on PORT, persisting its data
# unless PERSIST is "no"; its process id in redis_pid. A node not heard of
# for node_timeout ms (5000: a loaded machine stalls nodes for a second)
# is taken for dead.
start_node() {
    local persist=(--appendonly yes --appendfsync always)
    [ "${3:-yes}" = no ] && persist=(--appendonly no)
    start_redis node$1 --port "$2" --bind 127.0.0.1 --cluster-enabled yes \
        --cluster-config-file "$work/node$1/nodes.conf" \
        --cluster-node-timeout "${node_timeout:-5000}" "${persist[@]}" --repl-diskless-sync-delay 0
}

# start_cluster NODES REPLICAS [PERSIST]: a Cluster of NODES redis-servers
# on 127.0.0.1 (with REPLICAS replicas per master), their ports in ports
# and their process ids in node_pids; the servers' address is a list of
# seeds whose first is down, so that they go on to the next.
start_cluster() {
    local nodes=$1 replicas=$2 n try
    ports=() node_pids=()
    for n in $(seq "$nodes"); do
        for _ in 1 2 3 4 5; do
            # The bus listens 10000 above.
            try=$((20000 + RANDOM % 30000))
            if start_node "$n" "$try" "${3:-yes}"; then
                ports+=("$try") node_pids+=("$redis_pid"); break
            fi
        done
    done
    [ "${#ports[@]}" -eq "$nodes" ] || fail "the nodes did not start"
    redis-cli --cluster create "${ports[@]/#/127.0.0.1:}" --cluster-replicas "$replicas" \
        --cluster-yes >cluster.log 2>&1 || fail "the cluster was not created"
    for p in "${ports[@]}"; do
        for _ in $(seq 200); do
            redis-cli -p "$p" cluster info | grep -q 'cluster_state:ok' &&
                ! redis-cli -p "$p" info replication | grep -q 'master_link_status:down' && break
            sleep 0.05
        done
    done
    address=$work/gone.sock,127.0.0.1:${ports[1]},127.0.0.1:${ports[2]}
}

# node_of SLOT: the port of the master serving it.
node_of() {
    local p
    for p in "${ports[@]}"; do
        redis-cli -p "$p" cluster nodes 2>/dev/null | awk -v s="$1" '
            /myself,master/ { for (i = 9; i <= NF; i++) { n = split($i, r, "-"); if (n == 1) r[2] = r[1]
                              if (s + 0 >= r[1] + 0 && s + 0 <= r[2] + 0) found = 1 } }
            END { exit !found }' && { echo "$p"; return; }
    done
}

# The slots of cluster.sma's vaults, one on each of three masters.
vault_slots() {
    local name
    slots=()
    for name in c0 c3 c2; do
        slots+=("$(redis-cli -p "${ports[0]}" cluster keyslot "{test:shared/$name}:d")")
    done
}

# wait_vault_keys SLOT: until the servers have written all six keys of the
# vault in SLOT.
wait_vault_keys() {
    for _ in $(seq 200); do
        [ "$(redis-cli -p "$(node_of "$1")" cluster countkeysinslot "$1")" -ge 6 ] && break
        sleep 0.05
    done
}

# run_cluster_hosts COUNT [HITS_MS]: the two servers of cluster.sma,
# writing at least COUNT times, waiting up to HITS_MS for their counters to
# add up; their process ids in p1 and p2.
run_cluster_hosts() {
    params="#define COUNT $1
#define PAUSE 20
#define WAIT_MS 30000
#define HITS_MS ${2:-30000}"
    run_host 1 1 0 cluster.sma; p1=$host_pid
    run_host 2 2 0 cluster.sma; p2=$host_pid
}

# set_as_other VAULT KEY REDIS-CLI-OPTIONS...: sets KEY to 1 in VAULT through
# the module's own function, as a server with an id none of the servers has.
set_as_other() {
    local vault=$1 key=$2 keys=() k version
    shift 2
    for k in d f q n e t; do keys+=("{test:$vault}:$k"); done
    version=$(printf '%012x%04x' "$(date +%s%3N)" 99)
    redis-cli "$@" fcall cofrin_apply 6 "${keys[@]}" 99 100000 2592000000 \
        "$(date +%s%N)" s "$key" "$version${version}v0:1" >/dev/null || fail "$key was not set"
}

# set_in_c3 KEY: sets KEY in cluster.sma's second vault.
set_in_c3() { set_as_other shared/c3 "$1" -c -p "${ports[0]}"; }

# cluster_hosts_hold_all: lets the servers of cluster.sma stop writing,
# waits for Redis to hold how many each wrote, lets them close, then checks
# that both end well with every change of both in all three vaults, and
# every increment counted once.
cluster_hosts_hold_all() {
    local name key held
    set_in_c3 moved
    for _ in $(seq 600); do
        held=0
        for name in c0 c3 c2; do
            for key in an bn; do
                [ "$(redis-cli -c -p "${ports[0]}" hexists "{test:shared/$name}:d" $key)" = 1 ] &&
                    held=$((held + 1))
            done
        done
        [ "$held" -eq 6 ] && break
        sleep 0.05
    done
    set_in_c3 closing
    wait_host $p1; wait_host $p2
    for h in host1 host2; do
        [ "$(grep -cxE "[ab]: ([0-9]+) of \1" $h.out)" -eq 6 ] || fail "$h lacks changes"
        ! grep -qx "[ab]: 0 of 0" $h.out || fail "$h wrote nothing, or was not told"
        [ "$(grep -cxE "hits: ([0-9]+) of \1" $h.out)" -eq 3 ] ||
            fail "$h lost or doubled increments"
    done
    [ "$(grep '^hits' host1.out | cut -d' ' -f2)" = "$(grep '^hits' host2.out | cut -d' ' -f2)" ] ||
        fail "the servers hold different counters"
}

# library: the function library the module loads, as Lua.
library() {
    sed -n '/R"LUA(/,/)LUA"/p' "$here/../../modules/cofrin/shared/SharedScript.h" |
        sed '1s/.*R"LUA(//; $d'
}

case "$case" in
converge)
    start_redis redis || fail "redis-server did not start"
    point_at redis
    [ -n "$skew" ] || { echo "no clock shim here" >&2; exit 77; }
    run_host 1 1 0 converge.sma; p1=$host_pid
    run_host 2 2 1500 converge.sma; p2=$host_pid
    run_host 3 3 -1500 converge.sma; p3=$host_pid
    wait_host $p1; wait_host $p2; wait_host $p3
    cmp -s host1.out host2.out && cmp -s host1.out host3.out || {
        diff host1.out host2.out >&2; diff host1.out host3.out >&2
        fail "the servers hold different entries"
    }
    grep -qx 'turn=from3@[0-9]*' host1.out || fail "the write of the server behind lost"
    [ "$(grep -c '^o[1-3]-[0-4]=own@' host1.out)" -eq 15 ] || fail "a server's own keys are missing"
    grep -qx 'count=60' host1.out || fail "increments were lost"
    [ "$(wc -l <host1.out)" -eq 37 ] || fail "unexpected output"
    ;;
prune)
    start_redis redis || fail "redis-server did not start"
    point_at redis
    # Without frames, server 1 does no replication while its script sleeps.
    run_host 1 1 0 prune.sma --no-frames; p1=$host_pid
    run_host 2 2 0 prune.sma; p2=$host_pid
    wait_host $p1; wait_host $p2
    diff "$scripts/prune.out" host1.out >&2 || fail "server 1 holds other entries"
    diff "$scripts/prune.out" host2.out >&2 || fail "server 2 holds other entries"
    # The outbox holds changes: its file has the vault file's bits, the
    # server's account's alone for a new vault.
    for dir in host1 host2; do
        files=$dir/data/vault/shared
        bits="$(stat -c %a "$files/prune.vault") $(stat -c %a "$files/prune.shared")"
        [ "$bits" = "600 600" ] || fail "$files: the vault and .shared files have modes $bits"
    done
    ;;
outage-*)
    how=${case#outage-}
    outage=${OUTAGE_SECONDS:-3}
    params="#define WAIT_MS $(((outage + 17) * 1000))"
    persist=(--appendonly yes --appendfsync always)
    start_redis redis "${persist[@]}" || fail "redis-server did not start"
    point_at redis
    run_host 1 1 0 outage_writer.sma; p1=$host_pid
    # The reader runs replication from its natives alone.
    run_host 2 2 0 outage_reader.sma --no-frames; p2=$host_pid
    sleep 1
    case "$how" in
        stop) kill -TERM "$redis_pid"; wait "$redis_pid"; sleep "$outage"
              start_redis redis "${persist[@]}" || fail "redis-server did not start again" ;;
        kill) kill -KILL "$redis_pid"; wait "$redis_pid"; sleep "$outage"
              start_redis redis "${persist[@]}" || fail "redis-server did not start again" ;;
        freeze) kill -STOP "$redis_pid"; sleep "$outage"; kill -CONT "$redis_pid" ;;
    esac
    wait_host $p1; wait_host $p2
    grep -qx 'w: 600 of 600' host2.out || fail "changes were lost"
    if [ "$how" != freeze ]; then
        [ "$(logged host1 'lost Redis')" -eq 1 ] || fail "the outage was not logged once"
        [ "$(logged host1 'reconnected to Redis')" -eq 1 ] || fail "the reconnect was not logged once"
    fi
    ;;
crash)
    start_redis redis || fail "redis-server did not start"
    point_at redis
    run_host 1 1 0 crash_writer.sma --localinfo cofrin_sync=write
    wait_host $host_pid 137
    [ -s host1/data/vault/shared/crash.shared ] || fail "no outbox file"
    run_host 2 2 0 crash_reader.sma; p2=$host_pid
    mv host1.err host1-crash.err
    run_host 1 1 0 crash_resume.sma --localinfo cofrin_sync=write; p1=$host_pid
    wait_host $p1; wait_host $p2
    grep -qx 'x: 300 of 300' host2.out || fail "changes were lost"
    [ "$(logged host1 'held by another')" -eq 0 ] || fail "the restarted server lost its id"
    ;;
crash-buffered|crash-interval|crash-write|crash-fsync)
    # Redis (which keeps its data here) and the vault know each other; then
    # Redis is gone while the server writes and dies, and comes back: only
    # what the outbox file kept can reach it, and no copy is seeded.
    mode=${case#crash-}
    # More than a megabyte of outbox records where syncing each is cheap.
    sets=60
    [ "$mode" = interval ] || [ "$mode" = write ] && sets=5000
    params="#define CRASH_SETS $sets"
    start_redis redis --appendonly yes || fail "redis-server did not start"
    point_at redis
    run_host 1 1 0 crash_hello.sma; wait_host $host_pid
    kill -TERM "$redis_pid"; wait "$redis_pid"
    run_host 1 1 0 crash_long_writer.sma --localinfo cofrin_sync=$mode
    wait_host $host_pid 137
    start_redis redis --appendonly yes || fail "redis-server did not start again"
    run_host 2 2 0 crash_counter.sma; p2=$host_pid
    mv host1.err host1-crash.err
    run_host 1 1 0 crash_kept.sma --localinfo cofrin_sync=$mode; p1=$host_pid
    wait_host $p1; wait_host $p2
    kept=$(sed -n 's/^kept \([0-9]*\), found \([0-9]*\)$/\1 \2/p' host2.out)
    [ -n "$kept" ] || fail "the writer's count never came: $(cat host2.out)"
    set -- $kept
    [ "$1" -gt 0 ] || fail "the writer kept nothing, so nothing was checked"
    # The outbox may hold a change or two the journal's file lost (both are
    # written before the change returns), never the other way round; in
    # write and fsync modes both hold every change that returned.
    [ "$2" -ge "$1" ] || fail "the writer kept $1 changes, the other server got $2"
    if [ "$mode" = write ] || [ "$mode" = fsync ]; then
        [ "$1" -eq "$sets" ] || fail "the writer kept $1 of its $sets changes"
    fi
    ;;
empty)
    start_redis redis || fail "redis-server did not start"
    point_at redis
    params=$'#define PHASE2 2500\n#define END 6000'
    run_host 1 1 0 timed.sma; p1=$host_pid
    run_host 2 2 0 timed.sma; p2=$host_pid
    sleep 1
    restart_empty
    sleep 2
    run_host 3 3 0 timed.sma; p3=$host_pid
    timed_hosts_hold_all $p1 $p2 $p3
    [ "$(cat host1.err host2.err | grep -c 're-seeding')" -ge 1 ] || fail "the re-seed was not logged"
    [ "$(logged host1 're-seeding')" -le 1 ] || fail "the re-seed was logged more than once"
    ;;
counter)
    start_redis redis || fail "redis-server did not start"
    point_at redis
    params=$'#define COUNT 150\n#define PAUSE 20\n#define WAIT_MS 20000'
    run_host 1 1 0 counter.sma; p1=$host_pid
    run_host 2 2 0 counter.sma; p2=$host_pid
    run_host 3 3 0 counter.sma; p3=$host_pid
    sleep 1
    # Server 2 reads nothing while the others' increments reach Redis; then
    # Redis loses them, and the others go on adding while it is away.
    kill -STOP "$p2"
    sleep 0.5
    restart_empty
    kill -CONT "$p2"
    wait_host $p1; wait_host $p2; wait_host $p3
    for h in host1 host2 host3; do
        grep -qx 'hits: 450 of 450' $h.out && grep -qx 'score: 900 of 900' $h.out ||
            fail "$h lost or doubled increments: $(tr '\n' ' ' <$h.out)"
    done
    ;;
failover)
    port=
    for _ in 1 2 3 4 5; do
        try=$(random_port)
        if start_redis master --port "$try" --bind 127.0.0.1 --repl-diskless-sync-delay 0; then port=$try; break; fi
    done
    [ -n "$port" ] || fail "no master"
    master=$redis_pid
    start_redis replica --replicaof 127.0.0.1 "$port" || fail "no replica"
    for _ in $(seq 100); do
        redis-cli -s replica.sock info replication | grep -q 'master_link_status:up' && break
        sleep 0.05
    done
    point_at master
    params=$'#define PHASE2 3000\n#define END 8000'
    run_host 1 1 0 timed.sma; p1=$host_pid
    run_host 2 2 0 timed.sma; p2=$host_pid
    # The replica stops following before b0.. are written, and takes over
    # after the master died: it lacks them. The hosts may take up to 2 s
    # to start on a loaded machine before b0.. still reach the master first.
    sleep 1.2
    redis-cli -s replica.sock replicaof no one >/dev/null
    sleep 3.8
    kill -KILL "$master"; wait "$master"
    point_at replica
    sleep 0.8
    run_host 3 3 0 timed.sma; p3=$host_pid
    timed_hosts_hold_all $p1 $p2 $p3
    [ "$(logged host1 'Redis is behind')" -eq 1 ] || fail "the lagging replica was not logged once"
    ;;
sentinel)
    port= replica_port= sentinel_port=
    for _ in 1 2 3 4 5; do
        try=$(random_port)
        if start_redis master --port "$try" --bind 127.0.0.1 --repl-diskless-sync-delay 0; then
            port=$try; break
        fi
    done
    [ -n "$port" ] || fail "no master"
    master=$redis_pid
    for _ in 1 2 3 4 5; do
        try=$(random_port)
        if start_redis replica --port "$try" --bind 127.0.0.1 --replicaof 127.0.0.1 "$port"; then
            replica_port=$try; break
        fi
    done
    [ -n "$replica_port" ] || fail "no replica"
    for _ in $(seq 100); do
        redis-cli -s replica.sock info replication | grep -q 'master_link_status:up' && break
        sleep 0.05
    done
    # A port another process took makes the Sentinel exit at once: another
    # port then.
    sentinel_port=
    for _ in 1 2 3 4 5; do
        try=$(random_port)
        cat >sentinel.conf <<CONF
port $try
bind 127.0.0.1
dir $work
sentinel monitor community 127.0.0.1 $port 1
sentinel down-after-milliseconds community 500
sentinel failover-timeout community 5000
CONF
        redis-server sentinel.conf --sentinel >>sentinel.log 2>&1 &
        sentinel_pid=$!
        for _ in $(seq 100); do
            kill -0 "$sentinel_pid" 2>/dev/null || break
            if redis-cli -p "$try" sentinel get-master-addr-by-name community 2>/dev/null |
                grep -qx "$port"; then
                sentinel_port=$try
                break
            fi
            sleep 0.05
        done
        if [ -n "$sentinel_port" ]; then
            redis_pids+=("$sentinel_pid")
            break
        fi
        kill -KILL "$sentinel_pid" 2>/dev/null; wait "$sentinel_pid" 2>/dev/null
    done
    [ -n "$sentinel_port" ] || fail "Sentinel did not start"
    address=127.0.0.1:$sentinel_port
    params=$'#define PHASE2 2500\n#define END 8000'
    run_host 1 1 0 timed.sma --localinfo cofrin_shared_sentinel=community; p1=$host_pid
    run_host 2 2 0 timed.sma --localinfo cofrin_shared_sentinel=community; p2=$host_pid
    sleep 1.2
    kill -KILL "$master"; wait "$master"
    for _ in $(seq 200); do
        redis-cli -p "$sentinel_port" sentinel get-master-addr-by-name community 2>/dev/null |
            grep -qx "$replica_port" && break
        sleep 0.05
    done
    sleep 0.5
    run_host 3 3 0 timed.sma --localinfo cofrin_shared_sentinel=community; p3=$host_pid
    timed_hosts_hold_all $p1 $p2 $p3
    grep -q "Sentinel names 127.0.0.1:$replica_port as the master" host1.err ||
        fail "the new master was not taken from Sentinel"
    ;;
trimmed)
    start_redis redis || fail "redis-server did not start"
    point_at redis
    run_host 1 1 0 trimmed.sma --localinfo cofrin_shared_feed=10; p1=$host_pid
    run_host 2 2 0 trimmed.sma --localinfo cofrin_shared_feed=10 --no-frames; p2=$host_pid
    wait_host $p1; wait_host $p2
    grep -qx 'w: 600 of 600' host2.out || fail "changes were lost"
    [ "$(logged host2 'the feed was trimmed')" -eq 1 ] || fail "the trimmed feed was not logged once"
    ;;
auth)
    start_redis redis --requirepass "community secret" || fail "redis-server did not start"
    point_at redis
    run_host 1 1 0 dupid.sma --localinfo "cofrin_shared_password=community secret"; p1=$host_pid
    sleep 0.5
    run_host 2 2 0 dupid.sma --localinfo cofrin_shared_password=guess; p2=$host_pid
    wait_host $p1; wait_host $p2
    grep -qx 'second absent' host1.out || fail "a change came through a refused login"
    [ "$(logged host2 'refused the login')" -eq 1 ] || fail "the refused login was not logged once"
    ! grep -q "guess\|community secret" host1.err host2.err || fail "a password was logged"
    [ "$(redis-cli -s redis.sock --no-auth-warning -a 'community secret' \
        hexists '{test:shared/dup}:d' first)" = 1 ] || fail "the change with the password is missing"
    ;;
dupid)
    start_redis redis || fail "redis-server did not start"
    point_at redis
    run_host 1 5 0 dupid.sma; p1=$host_pid
    sleep 0.5
    run_host 2 5 0 dupid.sma; p2=$host_pid
    wait_host $p1; wait_host $p2
    grep -qx 'second absent' host1.out || fail "the refused server's change arrived"
    [ "$(logged host2 'cofrin_shared_id 5 is held by another live server')" -eq 1 ] ||
        fail "the refusal was not logged once"
    [ "$(redis-cli -s redis.sock hexists '{test:shared/dup}:d' second)" = 0 ] ||
        fail "the refused server's change reached Redis"
    [ "$(redis-cli -s redis.sock hexists '{test:shared/dup}:d' first)" = 1 ] ||
        fail "the first server's change did not reach Redis"
    # An id outside 1..255 opens no shared vault.
    run_host 3 0 0 badid.sma; wait_host $host_pid
    grep -qx 'shared -1, local 1' host3.out || fail "a shared vault opened without an id"
    [ "$(logged host3 'is not a server id from 1 to 255')" -eq 1 ] || fail "the bad id was not logged"
    ;;
cluster)
    start_cluster 3 0
    run_cluster_hosts "${CLUSTER_COUNT:-150}"
    moves=${CLUSTER_MOVES:-1}
    vault_slots
    for m in $(seq 0 $((moves - 1))); do
        slot=${slots[m % 3]}
        from=$(node_of "$slot")
        [ -n "$from" ] || fail "no node serves slot $slot"
        wait_vault_keys "$slot"
        for i in 0 1 2; do [ "${ports[i]}" = "$from" ] && to=${ports[(i + 1 + m % 2) % 3]}; done
        from_id=$(redis-cli -p "$from" cluster myid) to_id=$(redis-cli -p "$to" cluster myid)
        redis-cli -p "$to" cluster setslot "$slot" importing "$from_id" >/dev/null
        redis-cli -p "$from" cluster setslot "$slot" migrating "$to_id" >/dev/null
        # Key by key, so that the servers meet the keys split (TRYAGAIN),
        # then all moved but the slot not yet (ASK).
        for _ in 1 2 3; do
            keys=$(redis-cli -p "$from" cluster getkeysinslot "$slot" 100)
            [ -n "$keys" ] || break
            for key in $keys; do
                redis-cli -p "$from" migrate 127.0.0.1 "$to" "$key" 0 5000 >/dev/null
                sleep 0.05
            done
        done
        sleep 0.3
        for p in "$to" "$from" "${ports[@]}"; do
            redis-cli -p "$p" cluster setslot "$slot" node "$to_id" >/dev/null
        done
        [ "$(node_of "$slot")" = "$to" ] || fail "slot $slot did not move"
        sleep 0.3
    done
    # A node that lost the function library (a restart from old files, an
    # operator's flush) is given it again, with no error.
    redis-cli -p "$(node_of "${slots[2]}")" function flush >/dev/null
    sleep 0.5
    cluster_hosts_hold_all
    asked=0
    for p in "${ports[@]}"; do
        n=$(redis-cli -p "$p" info commandstats | sed -n 's/^cmdstat_asking:calls=\([0-9]*\).*/\1/p')
        asked=$((asked + ${n:-0}))
    done
    [ "$asked" -gt 0 ] || fail "no command went with ASKING"
    [ "$(logged host1 'is served by')" -ge 1 ] || fail "the move of a slot was not followed"
    ! grep -q "Function not found" host1.err host2.err || fail "the missing functions were an error"
    ;;
cluster-failover)
    node_timeout=1000
    start_cluster 6 1
    run_cluster_hosts "${CLUSTER_COUNT:-300}"
    vault_slots
    wait_vault_keys "${slots[1]}"
    sleep 0.5
    # The master of the middle vault's slot, which also holds the server
    # ids, dies; its replica takes over.
    dead=$(node_of "${slots[1]}")
    [ -n "$dead" ] || fail "no node serves slot ${slots[1]}"
    for i in "${!ports[@]}"; do
        [ "${ports[i]}" = "$dead" ] && { kill -KILL "${node_pids[i]}"; wait "${node_pids[i]}"; }
    done
    alive=()
    for p in "${ports[@]}"; do [ "$p" != "$dead" ] && alive+=("$p"); done
    ports=("${alive[@]}")
    # Until a replica has taken over.
    for _ in $(seq 200); do
        now=$(node_of "${slots[1]}")
        [ -n "$now" ] && [ "$now" != "$dead" ] && break
        sleep 0.05
    done
    sleep 0.5
    cluster_hosts_hold_all
    [ "$(logged host1 "lost Redis node 127.0.0.1:$dead")" -eq 1 ] || fail "the lost node was not logged once"
    [ "$(logged host1 "shared/c3: its slot is served by")" -eq 1 ] || fail "the new master was not used"
    ;;
cluster-empty)
    start_cluster 3 0 no
    run_cluster_hosts "${CLUSTER_COUNT:-300}"
    vault_slots
    wait_vault_keys "${slots[1]}"
    sleep 0.5
    # The master of the middle vault's slot restarts empty; the vault is
    # re-seeded from the servers' copies, the others go on.
    victim=$(node_of "${slots[1]}")
    for i in "${!ports[@]}"; do
        [ "${ports[i]}" = "$victim" ] || continue
        kill -KILL "${node_pids[i]}"; wait "${node_pids[i]}"
        sleep 0.5
        start_node $((i + 1)) "$victim" no || fail "node $victim did not start again"
    done
    for _ in $(seq 200); do
        redis-cli -p "$victim" cluster info | grep -q 'cluster_state:ok' && break
        sleep 0.05
    done
    sleep 0.5
    cluster_hosts_hold_all
    [ "$(cat host1.err host2.err | grep -c 'shared/c3: Redis has lost its copy')" -ge 1 ] ||
        fail "the re-seed was not logged"
    ;;
order)
    start_redis redis || fail "redis-server did not start"
    point_at redis
    params=$'#define COUNT 600\n#define WAIT_MS 20000'
    run_host 1 1 0 order.sma; p1=$host_pid
    keys=()
    for k in d f q n e t; do keys+=("{test:shared/order}:$k"); done
    for _ in $(seq 400); do
        [ "$(redis-cli -s redis.sock hexists "${keys[0]}" ready)" = 1 ] && break
        sleep 0.05
    done
    # The server's library, but the next call of server 1 fails as a call
    # to a node without the functions does, once the "fault" field is set.
    library >library.lua
    sed "s/^redis.register_function('cofrin_apply', apply)$/\
redis.register_function('cofrin_apply', function(K, A)\
  if A[1] == '1' and redis.call('HDEL', K[3], 'fault') == 1 then\
    return redis.error_reply('ERR Function not found')\
  end\
  return apply(K, A)\
end)/" library.lua >faulty.lua
    grep -q "'fault'" faulty.lua || fail "the faulty library was not made"
    redis-cli -s redis.sock -x function load replace <faulty.lua >/dev/null ||
        fail "the faulty library did not load"
    redis-cli -s redis.sock hset "${keys[2]}" fault 1 >/dev/null
    set_as_other shared/order go -s redis.sock
    for _ in $(seq 200); do
        [ "$(redis-cli -s redis.sock hexists "${keys[0]}" k599)" = 1 ] &&
            [ "$(redis-cli -s redis.sock hkeys "${keys[0]}" | grep -c '^k')" -eq 600 ] && break
        sleep 0.05
    done
    set_as_other shared/order closing -s redis.sock
    wait_host $p1
    grep -qx 'k: 600 of 600' host1.out || fail "the server lost its own changes"
    [ "$(redis-cli -s redis.sock hexists "${keys[2]}" fault)" = 0 ] || fail "the fault never came"
    held=$(redis-cli -s redis.sock hkeys "${keys[0]}" | grep -c '^k')
    [ "$held" -eq 600 ] || fail "Redis holds $held of the 600 changes"
    redis-cli -s redis.sock info errorstats | grep -q '^errorstat_COFRIN_ORDER:' ||
        fail "no batch was in flight behind the one that failed"
    ;;
apply)
    start_redis redis || fail "redis-server did not start"
    library >library.lua
    redis-cli -s redis.sock -x function load replace <library.lua >/dev/null ||
        fail "the function library did not load"
    keys=() feed='{t:shared/a}:f'
    for k in d f q n e t; do keys+=("{t:shared/a}:$k"); done
    # set VERSION VALUE: a set as a server sends it, stamp 7.
    set_change() { local v; v=$(printf '%016x' "$1"); printf '%s%sv7:%s' "$v" "$v" "$2"; }
    now=$(( $(date +%s%3N) << 16 ))
    # apply FIRST-SEQ (op key change)...: server 4's batch; the reply on one line.
    apply() {
        redis-cli -s redis.sock fcall cofrin_apply 6 "${keys[@]}" 4 100000 2592000000 "$@" |
            tr '\n' ' '
    }
    expect() { [ "$2" = "$3" ] || fail "$1: $2, not $3"; }
    record() { redis-cli -s redis.sock hget "${keys[0]}" "$1"; }
    top() { redis-cli -s redis.sock xrevrange "$feed" + - count 1 | tr '\n' ' '; }
    # One key twice in a batch: the record holds the later, the feed both.
    expect "a batch" "$(apply 1 s k1 "$(set_change $((now + 1)) x)" s k1 \
        "$(set_change $((now + 2)) y)" s k2 "$(set_change $((now + 3)) z)")" "3 0 "
    expect "k1" "$(record k1)" "$(set_change $((now + 2)) y)"
    expect "the feed" "$(top)" "3-0 k1 $(set_change $((now + 1)) x) k1 $(set_change $((now + 2)) y) k2 $(set_change $((now + 3)) z) "
    # Sent again with one more: only the new change is applied.
    expect "a resend" "$(apply 2 s k1 "$(set_change $((now + 2)) y)" s k2 \
        "$(set_change $((now + 3)) z)" s k3 "$(set_change $((now + 4)) w)")" "4 0 "
    expect "the resend's entry" "$(top)" "4-0 k3 $(set_change $((now + 4)) w) "
    expect "a batch applied before" "$(apply 1 s k1 "$(set_change $((now + 9)) q)")" "4 0 "
    expect "k1 after it" "$(record k1)" "$(set_change $((now + 2)) y)"
    # The change number lost, the feed kept: numbers go on above the feed's.
    redis-cli -s redis.sock del "${keys[3]}" >/dev/null
    expect "without the number" "$(apply 5 s k4 "$(set_change $((now + 5)) v)")" "5 0 "
    expect "the entry after it" "$(top)" "5-0 k4 $(set_change $((now + 5)) v) "
    # Older than the tombstone life: refused, yet counted as sent.
    expect "a stale change" "$(apply 6 s k5 "$(set_change 1 old)")" "6 1 "
    expect "k5" "$(record k5)" ""
    # A batch that follows a change Redis lacks changes nothing, not even
    # the sequence number; once that change is applied, the batch is too.
    out=$(apply 8:7 s k6 "$(set_change $((now + 6)) u)")
    [[ "$out" = "COFRIN_ORDER "* ]] || fail "a batch after a missing one: $out"
    expect "k6 after the refusal" "$(record k6)" ""
    expect "the missing one" "$(apply 7:6 s k7 "$(set_change $((now + 7)) t)")" "7 0 "
    expect "the batch again" "$(apply 8:7 s k6 "$(set_change $((now + 6)) u)")" "8 0 "
    expect "k6" "$(record k6)" "$(set_change $((now + 6)) u)"
    # The counters' cases (counter_merges.txt: the notation is explained
    # there), each on a key of its own, sent as seeds are (no seq), with a
    # tombstone life that refuses none of their old versions.
    pad() { local v=0000000000000000$1; printf '%s' "${v: -16}"; }
    hex8() { printf '%08x' $(($1 & 0xffffffff)); }
    record_of() {
        local kind=${1:0:1} body=${1#?@} head value= tail parts part
        head=${body%%=*}
        [ "$head" != "$body" ] && value=${body#*=}
        local version=${head%%/*} stamp=7
        tail=$value
        case $kind in
            c) tail="$(pad "${head#*/}"):$value" ;;
            k) IFS=, read -ra parts <<<"${head#*+}"
               part=${head#*/}
               tail=$(pad "${part%%+*}")$(hex8 "${parts[0]}")
               for part in "${parts[@]:1}"; do tail+=$(pad "${part%\**}")$(hex8 "${part#*\*}"); done
               tail+=":$value" ;;
            i) version=${head%\**} tail=${head#*\*} ;;
            p) stamp=0 tail=${value/,/ } ;;
        esac
        printf '%s%s%s%s:%s' "$(pad "$version")" "$(pad "$version")" "$kind" "$stamp" "$tail"
    }
    while read -r name sides before change value; do
        case "$name" in ''|'#'*) continue ;; esac
        op=z
        case ${change:0:1} in i|p) op=${change:0:1} ;; esac
        redis-cli -s redis.sock hset "${keys[0]}" "$name" "$(record_of "$before")" >/dev/null
        redis-cli -s redis.sock fcall cofrin_apply 6 "${keys[@]}" 4 100000 99999999999999 0 \
            "$op" "$name" "$(record_of "$change")" >/dev/null
        got=$(record "$name")
        [ "$value" = - ] && value=
        expect "$name" "${got##*:}" "$value"
    done <"$here/counter_merges.txt"
    ;;
*)
    echo "shared: unknown case $case" >&2; exit 2 ;;
esac
exit 0
