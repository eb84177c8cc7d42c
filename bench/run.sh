#!/usr/bin/env bash
# Runs every benchmark scenario against Kestrova's main window and against
# the references (the C epoll server in two forms, socat; iperf3 for
# information), each scenario $BENCH_RUNS times with Kestrova and its
# references in turn, then a long run with both logs shown, then finding in
# a large capture (bench/find_bench); prints one table
# with the median of each figure, Kestrova's ratio to each reference (median,
# min and max of the runs' ratios), a target and a verdict in every row.
# Builds nothing: it runs the programs in $BUILD/bench (build-bench by
# default; see README). Leaves nothing behind but its output.
#
# Every server runs in its own process on a port the system picks, and the
# load generator in another, each with its own descriptor limit. Only the
# processes started here are stopped, by pid. All traffic stays on loopback:
# 127.0.0.1, and ::1 for the echo over IPv6 (skipped where ::1 can't be
# bound).
#
# Environment:
#   BUILD=dir          build directory (default build-bench)
#   BENCH_ONLY=a,b     run only these scenarios, and print only their rows:
#                      ingest echo echo6 echo_wide ingest_log rtt idle storm
#                      limit hexpaste long find save udp udp_sources repeat
#                      pcapng echo_rules rules serial ingest_autosave relay
#                      relay_rtt relay_delay relay_pairs tls_ingest tls_echo
#                      tls_hs tls_idle rtt_many startup fleet fleet_list
#                      fleet_hidden conn_mem (default: all). echo6 is
#                      the echo load over ::1; BENCH_ONLY=echo,echo6 runs
#                      both echo rows in well under a minute.
#   BENCH_SECONDS=s    length of each timed scenario (default 3)
#   BENCH_RUNS=n       runs of each scenario (default 3)
#   BENCH_LONG_SECONDS=s  length of the long run with logging on (default 60)
#   BENCH_PIN_RTT=0    run the round-trip scenarios unpinned (see below)
#   BENCH_FIND_MB=n    size of the capture find_bench searches (default 4000)
#   BENCH_KEEP=1       keep the folder of raw outputs
#   BENCH_STARTUP_RUNS=n  starts of each program in the startup row (default 15)
set -uo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build-bench}
BIN=$BUILD/bench
S=${BENCH_SECONDS:-3}
LOADGEN=$BIN/loadgen
REFSERVER=$BIN/refserver
DRIVER=$BIN/kestrova_bench
HEXPASTE=$BIN/hexpaste_bench
FINDBENCH=$BIN/find_bench
UDPBENCH=$BIN/udp_bench
REPEATBENCH=$BIN/repeat_bench
PCAPNGBENCH=$BIN/pcapng_bench
RULESBENCH=$BIN/rules_bench
SERIALBENCH=$BIN/serial_bench
REFRELAY=$BIN/refrelay
RELAYBENCH=$BIN/relay_bench
for program in "$LOADGEN" "$REFSERVER" "$DRIVER" "$HEXPASTE" "$FINDBENCH" "$UDPBENCH" "$REPEATBENCH" "$PCAPNGBENCH" "$RULESBENCH" "$SERIALBENCH" "$REFRELAY" "$RELAYBENCH"; do
    [ -x "$program" ] || { echo "run.sh: $program is missing; build with -DKESTROVA_BUILD_BENCH=ON first" >&2; exit 2; }
done
for tool in socat iperf3 taskset awk; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is not installed" >&2; exit 2; }
done

SCENARIOS="ingest echo echo6 echo_wide ingest_log rtt idle storm limit hexpaste long find save udp udp_sources repeat pcapng echo_rules rules serial ingest_autosave relay relay_rtt relay_delay relay_pairs tls_ingest tls_echo tls_hs tls_idle rtt_many startup fleet fleet_list fleet_hidden conn_mem"
# Whether scenario $1 runs: all of them unless BENCH_ONLY names some.
wanted() {
    [ -z "${BENCH_ONLY:-}" ] || [[ ",$BENCH_ONLY," == *",$1,"* ]]
}
# A misspelt name would silently run nothing.
BENCH_ONLY=${BENCH_ONLY:-}
for name in ${BENCH_ONLY//,/ }; do
    [[ " $SCENARIOS " == *" $name "* ]] || { echo "run.sh: BENCH_ONLY: no scenario \"$name\" ($SCENARIOS)" >&2; exit 2; }
done

# 10 000+ connections need as many descriptors on each side.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
FD_LIMIT=$(ulimit -n)

# On this virtual machine a wake-up that crosses cores costs ~70 us, and
# whether client and server share a core is down to chance, so small round
# trips come out bimodal. Both ends of a round-trip scenario share one core
# (taskset), which measures what the server spends per message.
PIN=()
PIN_NOTE="client and server on one core"
if [ "${BENCH_PIN_RTT:-1}" != 0 ]; then
    PIN=(taskset -c 0)
else
    PIN_NOTE="unpinned"
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-bench.XXXXXX")
export XDG_RUNTIME_DIR=$WORK/xdg
mkdir -m 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen

STARTED=()      # pids of every process started here
SERVER_PID=""
SERVER_FD=""
SERVER_OUT=""

cleanup() {
    local pid
    for pid in "${STARTED[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for pid in "${STARTED[@]}"; do
        wait "$pid" 2>/dev/null
    done
    if [ "${BENCH_KEEP:-0}" = 1 ]; then
        echo "raw outputs kept in $WORK" >&2
    else
        rm -rf "$WORK"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Value of key=value in a file: the last one.
kv() {
    grep -o "\(^\| \)$1=[^ ]*" "$2" 2>/dev/null | tail -1 | sed 's/^ *[^=]*=//'
}

# Whether something listens on the port, on any address of either family
# (read from /proc, so no connection is made: iperf3 -1 serves exactly one
# client). A dual-stack listener shows in tcp6 alone.
listening() {
    local hex tables=(/proc/net/tcp)
    hex=$(printf '%04X' "$1")
    [ -r /proc/net/tcp6 ] && tables+=(/proc/net/tcp6)
    awk -v port="$hex" 'FNR > 1 { split($2, a, ":"); if (a[2] == port && $4 == "0A") found = 1 } END { exit !found }' \
        "${tables[@]}"
}

wait_for_port() {
    local i
    for i in $(seq 100); do
        listening "$1" && return 0
        sleep 0.05
    done
    echo "run.sh: nothing listens on port $1" >&2
    return 1
}

# start_server NAME COMMAND...: runs a server that prints "port=N" and stops
# when its standard input closes; sets PORT.
start_server() {
    local name=$1
    shift
    SERVER_OUT=$WORK/$name.out
    mkfifo "$WORK/$name.in"
    "$@" <"$WORK/$name.in" >"$SERVER_OUT" 2>"$WORK/$name.err" &
    SERVER_PID=$!
    STARTED+=("$SERVER_PID")
    exec {SERVER_FD}>"$WORK/$name.in"
    PORT=""
    local i
    for i in $(seq 200); do
        PORT=$(kv port "$SERVER_OUT")
        [ -n "$PORT" ] && break
        kill -0 "$SERVER_PID" 2>/dev/null || break
        sleep 0.05
    done
    if [ -z "$PORT" ]; then
        echo "run.sh: $name did not start:" >&2
        cat "$WORK/$name.err" >&2
        return 1
    fi
}

# start_tool NAME PORT COMMAND...: runs a server that is told its port.
start_tool() {
    local name=$1
    PORT=$2
    shift 2
    SERVER_OUT=$WORK/$name.out
    "$@" </dev/null >"$SERVER_OUT" 2>"$WORK/$name.err" &
    SERVER_PID=$!
    STARTED+=("$SERVER_PID")
    SERVER_FD=""
    wait_for_port "$PORT"
}

free_port() {
    "$LOADGEN" --free-port | sed -n 's/^port=//p'
}

# Drops a pid that has been waited for, so that it is never signalled again.
forget() {
    local kept=() pid
    for pid in "${STARTED[@]}"; do
        [ "$pid" != "$1" ] && kept+=("$pid")
    done
    STARTED=("${kept[@]}")
}

# Stops the current server: end of input first (ours print a report), then
# SIGTERM, then SIGKILL, each given a few seconds.
stop_server() {
    local i pid children
    # socat's fork option leaves a child per connection, and a child stuck
    # writing into its own full pipe outlives its parent: each is stopped by
    # its pid first, while the parent is there to reap it.
    children=$(ps -o pid= --ppid "$SERVER_PID" 2>/dev/null)
    for pid in $children; do
        kill -TERM "$pid" 2>/dev/null
    done
    for pid in $children; do
        for i in $(seq 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
        kill -KILL "$pid" 2>/dev/null
    done
    if [ -n "$SERVER_FD" ]; then
        exec {SERVER_FD}>&-
        SERVER_FD=""
        for i in $(seq 100); do
            kill -0 "$SERVER_PID" 2>/dev/null || break
            sleep 0.05
        done
    fi
    kill -TERM "$SERVER_PID" 2>/dev/null
    for i in $(seq 100); do
        kill -0 "$SERVER_PID" 2>/dev/null || break
        sleep 0.05
    done
    kill -KILL "$SERVER_PID" 2>/dev/null
    wait "$SERVER_PID" 2>/dev/null
    forget "$SERVER_PID"
}

# Tells our driver to measure from now on.
mark_start() {
    [ -n "$SERVER_FD" ] && echo reset >&"$SERVER_FD"
}

loadgen() {
    local out=$1
    shift
    "$@" >"$out" 2>"$out.err"
}

# loadgen_after MARK OUT COMMAND...: runs a load generator and tells our
# driver to measure from when it prints a line starting with MARK.
loadgen_after() {
    local mark=$1 out=$2 pid i
    shift 2
    "$@" >"$out" 2>"$out.err" &
    pid=$!
    STARTED+=("$pid")
    for i in $(seq 1200); do
        grep -q "^$mark" "$out" && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    mark_start
    wait "$pid"
    forget "$pid"
}

say() { printf '  [%3ds] %s\n' "$SECONDS" "$*" >&2; }
num() { [ -n "$1" ] && echo "$1" || echo "-"; }
mb() {
    awk -v kb="$1" 'BEGIN { if (kb == "" || kb < 0) print "-"; else printf "%.0f", kb / 1024 }'
}

# ------------------------------------------------------------- measuring

# One measurement: scenario $1, implementation $2, run $3. The scenario's
# setup (setup_scenario) says what the server does and how it is loaded;
# the load generator's output goes to $WORK/$1.$2.$3.lg, the server's
# report to $WORK/$1.$2.$3.rep.
#   cbest   the C reference reading 256 KiB at a time until empty
#   crule   the C reference reading exactly what is waiting, once a readiness
#   socat   socat at its best block size (-b 262144)
#   k       Kestrova's window; khidden: hidden; klog: both logs shown;
#           klist: the server page's list of connections shown;
#           krules: with 20 000 automatic reply rules that never match;
#           klabels: both logs shown with their time and source column
measure() {
    local scn=$1 impl=$2 r=$3 name=$1.$2.$3
    local lg=$WORK/$name.lg
    local started=0
    case $impl in
    cbest | crule)
        local read=best
        [ "$impl" = crule ] && read=exact
        start_server "$name" "${PINCMD[@]}" "$REFSERVER" "--$SRV" --read "$read" "${HOSTARGS[@]}" && started=1
        ;;
    socat)
        local port
        port=$(free_port)
        if [ "$SRV" = sink ]; then
            start_tool "$name" "$port" "${PINCMD[@]}" socat -b 262144 -u "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork" OPEN:/dev/null && started=1
        else
            start_tool "$name" "$port" "${PINCMD[@]}" socat -b 262144 "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork" PIPE && started=1
        fi
        ;;
    k | khidden | klog | klist | krules | ksave | klabels)
        local log=off show=on echo=on verify=off list=off rules=0 autosave=off labels=off
        [ "$impl" = klog ] && log=on
        [ "$impl" = klabels ] && { log=on; labels=on; }
        [ "$impl" = ksave ] && { log=on; autosave=on; }
        [ "$impl" = krules ] && rules=20000
        [ "$impl" = khidden ] && show=off
        [ "$impl" = klist ] && list=on
        [ "$SRV" = sink ] && { echo=off; verify=on; }
        start_server "$name" "${PINCMD[@]}" "$DRIVER" --log "$log" --echo "$echo" --show "$show" --verify "$verify" \
            --connections "$list" --rules "$rules" --autosave "$autosave" --labels "$labels" && started=1
        ;;
    esac
    if [ "$started" = 1 ]; then
        if [ -n "$AFTER" ]; then
            loadgen_after "$AFTER" "$lg" "${PINCMD[@]}" "$LOADGEN" --port "$PORT" "${HOSTARGS[@]}" "${LGARGS[@]}"
        else
            mark_start
            loadgen "$lg" "${PINCMD[@]}" "$LOADGEN" --port "$PORT" "${HOSTARGS[@]}" "${LGARGS[@]}"
        fi
    fi
    stop_server
    cp "$SERVER_OUT" "$WORK/$name.rep" 2>/dev/null
}

# Sets what scenario $1 runs: SRV (echo or sink), LGARGS, PINCMD, AFTER
# (the load generator's line that starts the measurement), METRIC, and
# HOSTARGS (where the load goes and the C server listens: 127.0.0.1 unless
# given; socat is only run on 127.0.0.1).
setup_scenario() {
    PINCMD=()
    AFTER=""
    HOSTARGS=()
    case $1 in
    ingest | ingest_log | ingest_autosave)
        SRV=sink METRIC=mb_per_s
        LGARGS=(--mode ingest --clients 1 --chunk 16384 --seconds "$S" --timeout 60)
        ;;
    echo | echo_rules)
        SRV=echo METRIC=mb_per_s
        LGARGS=(--mode echo --clients 4 --chunk 65536 --window 262144 --seconds "$S" --timeout 30)
        ;;
    echo6)
        # The echo load over IPv6: Kestrova's listener takes ::1 beside
        # IPv4, the C server binds ::1 itself.
        SRV=echo METRIC=mb_per_s HOSTARGS=(--host ::1)
        LGARGS=(--mode echo --clients 4 --chunk 65536 --window 262144 --seconds "$S" --timeout 30)
        ;;
    echo_wide)
        # With 4 MiB unanswered per client the data no longer fits in the caches.
        SRV=echo METRIC=mb_per_s
        LGARGS=(--mode echo --clients 4 --chunk 65536 --window 4194304 --seconds "$S" --timeout 30)
        ;;
    rtt)
        SRV=echo METRIC=rtt_per_s PINCMD=("${PIN[@]}")
        LGARGS=(--mode rtt --msg 64 --seconds "$S" --timeout 30)
        ;;
    rtt_many)
        # 1 000 clients, each with one 64-byte message in flight at a time.
        SRV=echo METRIC=rtt_per_s PINCMD=("${PIN[@]}")
        LGARGS=(--mode rtt --clients 1000 --msg 64 --seconds "$S" --timeout 60)
        ;;
    idle)
        SRV=echo METRIC=rtt_per_s PINCMD=("${PIN[@]}") AFTER=mode=idle
        LGARGS=(--mode rtt --msg 64 --idle 10000 --seconds "$S" --timeout 60)
        ;;
    storm)
        SRV=echo METRIC=accepts_per_s
        LGARGS=(--mode storm --clients 10000 --inflight 256 --timeout 30)
        ;;
    relay)
        SRV=echo METRIC=mb_per_s
        LGARGS=(--mode echo --clients 4 --chunk 65536 --window 262144 --seconds "$S" --timeout 30)
        ;;
    relay_rtt)
        SRV=echo METRIC=rtt_per_s PINCMD=("${PIN[@]}")
        LGARGS=(--mode rtt --msg 64 --seconds "$S" --timeout 30)
        ;;
    relay_pairs)
        # 1 000 pairs echoing small chunks through the window's relay page,
        # its list of pairs in sight: how late its timers get.
        SRV=echo METRIC=mb_per_s
        LGARGS=(--mode echo --clients 1000 --chunk 512 --window 2048 --seconds "$S" --timeout 60)
        ;;
    relay_delay)
        # One message at a time, each held 500 ms on its way to the server:
        # the mean round trip is the delay and one round trip of the links.
        SRV=echo METRIC=rtt_per_s
        LGARGS=(--mode rtt --msg 64 --seconds 5 --timeout 30)
        ;;
    esac
}

# One relay measurement: scenario $1 (relay or relay_rtt), implementation
# $2, run $3. The load goes through a relay to an upstream echo server (the
# C server, reading its best), started for the run:
#   krelay  Kestrova's relay page in the window, 显示接收到的内容 off
#           (kestrova_bench); the delay's row: its relay library alone
#           (relay_bench)
#   crelay  the C epoll relay (refrelay)
measure_relay() {
    local scn=$1 impl=$2 r=$3 name=$1.$2.$3
    local lg=$WORK/$name.lg program=$RELAYBENCH extra=(--target)
    [ "$impl" = crelay ] && program=$REFRELAY
    [ "$impl" = krelay ] && [ "$scn" != relay_delay ] && program=$DRIVER extra=(--log off --relay-to)
    [ "$scn" = relay_delay ] && extra=(--delay 500 --target)
    start_server "$name.up" "${PINCMD[@]}" "$REFSERVER" --echo --read best || return
    local up_pid=$SERVER_PID up_fd=$SERVER_FD up_port=$PORT
    if start_server "$name" "${PINCMD[@]}" "$program" "${extra[@]}" "$up_port"; then
        loadgen "$lg" "${PINCMD[@]}" "$LOADGEN" --port "$PORT" "${LGARGS[@]}"
        stop_server
    fi
    SERVER_PID=$up_pid SERVER_FD=$up_fd
    stop_server
}

# The window's relay page with its list of pairs shown, between the load
# and an upstream echo; its report goes to $WORK/$1.kpairs.$2.rep.
measure_relay_window() {
    local scn=$1 r=$2 name=$1.kpairs.$2
    start_server "$name.up" "$REFSERVER" --echo --read best || return
    local up_pid=$SERVER_PID up_fd=$SERVER_FD up_port=$PORT
    if start_server "$name" "$DRIVER" --relay-to "$up_port" --connections on --log on; then
        mark_start
        loadgen "$WORK/$name.lg" "$LOADGEN" --port "$PORT" "${LGARGS[@]}"
        stop_server
        cp "$SERVER_OUT" "$WORK/$name.rep" 2>/dev/null
    fi
    SERVER_PID=$up_pid SERVER_FD=$up_fd
    stop_server
}

# What went wrong in one measurement, or nothing when all was checked.
problem() {
    local scn=$1 impl=$2 r=$3
    local lg=$WORK/$scn.$impl.$r.lg rep=$WORK/$scn.$impl.$r.rep
    # Over ::1 a server that listens on IPv4 alone refuses the clients: say so.
    [ -s "$lg" ] || [ "$scn" != echo6 ] || { echo "no result: $(head -c 120 "$lg.err")"; return; }
    [ -s "$lg" ] || { echo "no result"; return; }
    case $scn in
    ingest | ingest_log | ingest_autosave)
        [ "$(kv complete "$lg")" = 1 ] || { echo "load INCOMPLETE"; return; }
        local sent
        sent=$(kv bytes "$lg")
        case $impl in
        cbest | crule)
            [ "$(kv content_errors "$rep")" = 0 ] && [ "$(kv verified_bytes "$rep")" = "$sent" ] \
                || echo "content: $(kv verified_bytes "$rep") of $sent bytes verified, $(kv content_errors "$rep") bad reads"
            ;;
        k | klog | ksave)
            if [ "$(kv content_errors "$rep")" != 0 ] || [ "$(kv verified_bytes "$rep")" != "$sent" ]; then
                echo "content: $(kv verified_bytes "$rep") of $sent bytes verified, $(kv content_errors "$rep") bad reads"
            elif [ "$(kv received "$rep")" != "$sent" ]; then
                echo "counted $(kv received "$rep") of $sent"
            fi
            ;;
        esac
        ;;
    echo | echo6 | echo_wide | echo_rules)
        [ "$(kv complete "$lg")" = 1 ] || echo "INCOMPLETE: $(head -c 120 "$lg.err")"
        ;;
    relay)
        [ "$(kv complete "$lg")" = 1 ] || echo "INCOMPLETE: $(head -c 120 "$lg.err")"
        ;;
    relay_rtt | relay_delay)
        [ "$(kv errors "$lg")" = 0 ] || echo "errors: $(head -c 120 "$lg.err")"
        ;;
    rtt | idle | rtt_many)
        [ "$(kv errors "$lg")" = 0 ] || { echo "errors: $(head -c 120 "$lg.err")"; return; }
        [ "$scn" = idle ] && [ "$(kv idle_held "$lg")" != 10000 ] && echo "idle held $(kv idle_held "$lg")/10000"
        ;;
    storm)
        [ "$(kv held "$lg")" = 10000 ] || echo "held $(kv held "$lg")/10000"
        ;;
    esac
}

# Runs scenario $1 $RUNS times, the implementations in $2... in turn.
run_scenario() {
    local scn=$1 r impl
    shift
    setup_scenario "$scn"
    for r in $(seq "$RUNS"); do
        for impl in "$@"; do
            say "$scn, run $r/$RUNS: $impl"
            measure "$scn" "$impl" "$r"
        done
    done
}

# ------------------------------------------------------------- scenarios

RUNS=${BENCH_RUNS:-3}
LONG=${BENCH_LONG_SECONDS:-60}
HOLD_CLIENTS=19000
PAST_CLIENTS=1500

# Outputs are small text; the logs go to the cache folder (checked before the
# long run). A floor is kept for the rest of the system all the same.
free_kb=$(df -Pk "$WORK" | awk 'NR == 2 { print $4 }')
if [ -z "$free_kb" ] || [ "$free_kb" -lt $((1024 * 1024)) ]; then
    echo "run.sh: less than 1 GiB free under $WORK ($(mb "$free_kb") MB); not running" >&2
    exit 2
fi

echo "Kestrova benchmarks: ${S}s a scenario, $RUNS runs each, descriptor limit $FD_LIMIT, $(nproc) cores," \
    "$(mb "$free_kb") MB free on disk" >&2

if wanted ingest; then
    # iperf3 with its own client (128 KiB writes): information only.
    say "ingest: iperf3 (information)"
    port=$(free_port)
    start_tool iperf3 "$port" iperf3 -s -1 -B 127.0.0.1 -p "$port" &&
        iperf3 -c 127.0.0.1 -p "$port" -t "$S" -J >"$WORK/iperf3.json" 2>"$WORK/iperf3.err"
    stop_server
    IPERF_MBPS=$(awk '/"sum_received"/ { inside = 1 } inside && /"bits_per_second"/ { gsub(/[^0-9.]/, "", $2); printf "%.1f", $2 / 8e6; exit }' "$WORK/iperf3.json" 2>/dev/null)

    run_scenario ingest k cbest crule socat
fi
if wanted echo; then
    # socat's echo form (a pipe) loses data above its 64 KiB pipe at a large
    # block: it is tried once at 256 KiB and reported as such when it fails.
    say "echo: socat at -b 262144 (once)"
    setup_scenario echo
    LGARGS=(--mode echo --clients 4 --chunk 65536 --window 262144 --seconds "$S" --timeout $((S + 4)))
    measure echo socat 1
    run_scenario echo k cbest crule
fi
# Only where this machine can bind ::1 (IPv6 may be off, or lo without it).
ECHO6_SKIPPED=""
if wanted echo6; then
    if "$LOADGEN" --free-port --host ::1 >/dev/null 2>&1; then
        run_scenario echo6 k cbest crule
    else
        ECHO6_SKIPPED="no IPv6 loopback"
        say "echo over ::1: skipped, ::1 cannot be bound here"
    fi
fi
if wanted echo_wide; then
    run_scenario echo_wide k cbest crule
fi
if wanted ingest_log; then
    run_scenario ingest_log klog
fi
if wanted ingest_autosave; then
    run_scenario ingest_autosave ksave
fi
# The echo with 20 000 automatic reply rules that never match, in turns with
# the echo without rules: what matching each chunk against them costs.
if wanted echo_rules; then
    run_scenario echo_rules k krules
fi
# The reply rules' matcher alone (rules_bench): memory and time per 64 KiB
# chunk with 20 000 and 1 000 000 rules.
if wanted rules; then
    RULES_OUT=$WORK/rules.out
    say "rules: matching 64 KiB chunks against 20000 and 1000000 reply rules"
    "$RULESBENCH" 20000 1000000 >"$RULES_OUT" 2>"$WORK/rules.err"
fi
if wanted rtt; then
    run_scenario rtt k cbest crule socat khidden klog
fi
if wanted rtt_many; then
    run_scenario rtt_many klabels cbest crule
fi
if wanted idle; then
    run_scenario idle k klist cbest crule
fi
if wanted storm; then
    run_scenario storm k klist cbest
fi

# The fleet: up to $FLEET_WANT clients (100 000), bound in turn to 127.0.0.1
# .. 127.0.0.$FLEET_SOURCES so that one address's ports don't bound them,
# each answered once connected; with all of them held, Kestrova's list is
# sorted and filtered, then 关闭 drops them all. Both ends need a descriptor
# a client: the hard limit is raised for these rows alone (as root may; the
# limit row needs the machine's own), and where it can't be, the fleet is
# what the limit holds and the rows say so. The clients are reset at the
# end and the server closes first, which leaves no TIME_WAIT on the ports
# the system hands out. conn_mem is 10 000 idle clients with the text log
# and the list on: RssAnon per connection against the C server's.
FLEET_WANT=100000
FLEET_SOURCES=8
measure_fleet() {
    local scn=$1 impl=$2 r=$3 clients=$4 name=$1.$2.$3
    local lg=$WORK/$1.$2.$3.lg args=() pid i anon0 anon1
    case $impl in
    k) args=(--log off --show on --connections off) ;;
    klist) args=(--log off --show on --connections on) ;;
    khidden) args=(--log off --show off --connections on) ;;
    klogl) args=(--log on --show on --connections on) ;;
    esac
    if [ "$impl" = cbest ]; then
        start_server "$name" "$REFSERVER" --echo --read best || return
    else
        start_server "$name" "$DRIVER" --echo on "${args[@]}" || return
    fi
    sleep 0.5
    anon0=$(awk '/^RssAnon:/ { print $2 }' "/proc/$SERVER_PID/status")
    mark_start
    "$LOADGEN" --port "$PORT" --mode storm --clients "$clients" --sources "$FLEET_SOURCES" --hold 60 --timeout 60 \
        >"$lg" 2>"$lg.err" &
    pid=$!
    STARTED+=("$pid")
    for i in $(seq 1200); do
        grep -q '^mode=storm' "$lg" && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    sleep 1
    anon1=$(awk '/^RssAnon:/ { print $2 }' "/proc/$SERVER_PID/status")
    echo "clients=$clients rss_anon_before_kb=$anon0 rss_anon_held_kb=$anon1" >"$WORK/$name.mem"
    if [ "$impl" != cbest ] && [ "$scn" != conn_mem ]; then
        [ "$impl" != k ] && printf 'sort\nfilter\n' >&"$SERVER_FD"
        echo close >&"$SERVER_FD"
        for i in $(seq 300); do
            grep -q '^close ' "$SERVER_OUT" && break
            sleep 0.05
        done
        # The clients see the server's closes before they are let go.
        sleep 0.5
    fi
    kill -USR1 "$pid" 2>/dev/null
    wait "$pid"
    forget "$pid"
    stop_server
    cp "$SERVER_OUT" "$WORK/$name.rep" 2>/dev/null
}
run_fleet() {
    local scn=$1 clients=$2 r impl
    shift 2
    for r in $(seq "$RUNS"); do
        for impl in "$@"; do
            say "$scn, run $r/$RUNS: $impl, $clients clients"
            measure_fleet "$scn" "$impl" "$r" "$clients"
        done
    done
}
for scn in fleet fleet_list fleet_hidden conn_mem; do wanted "$scn" && FLEET_WANTED=1; done
if [ -n "${FLEET_WANTED:-}" ]; then
    (
        need=$((FLEET_WANT + 1000))
        note=""
        if [ "$(ulimit -Hn)" != unlimited ] && [ "$(ulimit -Hn)" -lt "$need" ]; then
            if ulimit -Hn "$need" 2>/dev/null; then
                note="hard limit raised to $need for these rows"
            else
                note="hard limit $(ulimit -Hn) could not be raised"
            fi
        fi
        ulimit -n "$(ulimit -Hn)" 2>/dev/null
        limit=$(ulimit -n)
        clients=$FLEET_WANT
        [ "$limit" != unlimited ] && [ $((limit - 200)) -lt "$clients" ] && clients=$((limit - 200))
        echo "fleet_clients=$clients fleet_limit=$limit" >"$WORK/fleet.limit"
        echo "$note" >"$WORK/fleet.note"
        [ -n "$note" ] && say "fleet: $note; $clients clients"
        wanted fleet && run_fleet fleet "$clients" k cbest
        wanted fleet_list && run_fleet fleet_list "$clients" klist cbest
        wanted fleet_hidden && run_fleet fleet_hidden "$clients" khidden cbest
        wanted conn_mem && run_fleet conn_mem 10000 klogl cbest
    )
fi

# Up to the descriptor limit and past it: one load generator holds
# $HOLD_CLIENTS clients while a second one brings $PAST_CLIENTS more; then
# every held client must still get its answer.
if wanted limit; then
    for r in $(seq "$RUNS"); do
        say "descriptor limit, run $r/$RUNS: Kestrova, $HOLD_CLIENTS held, then $PAST_CLIENTS more"
        if start_server "limit.k.$r" "$DRIVER" --log off --echo on; then
            mark_start
            # Held until the second one is done (SIGUSR1), 60 s at most.
            "$LOADGEN" --port "$PORT" --mode storm --clients "$HOLD_CLIENTS" --hold 60 --timeout 60 \
                >"$WORK/limit.hold.$r" 2>"$WORK/limit.hold.$r.err" &
            hold_pid=$!
            STARTED+=("$hold_pid")
            for i in $(seq 1200); do
                grep -q '^mode=storm' "$WORK/limit.hold.$r" && break
                kill -0 "$hold_pid" 2>/dev/null || break
                sleep 0.05
            done
            loadgen "$WORK/limit.past.$r" "$LOADGEN" --port "$PORT" --mode storm --clients "$PAST_CLIENTS" --timeout 20
            kill -USR1 "$hold_pid" 2>/dev/null
            wait "$hold_pid"
            forget "$hold_pid"
        fi
        stop_server
        cp "$SERVER_OUT" "$WORK/limit.k.$r.rep" 2>/dev/null

        # The same clients held with the server page's list of connections
        # shown: a row each, counters refreshed on a timer.
        say "clients held, list shown, run $r/$RUNS: Kestrova, $HOLD_CLIENTS held"
        if start_server "limitlist.k.$r" "$DRIVER" --log off --echo on --connections on; then
            mark_start
            loadgen "$WORK/limitlist.hold.$r" "$LOADGEN" --port "$PORT" --mode storm --clients "$HOLD_CLIENTS" \
                --hold 10 --timeout 60
        fi
        stop_server
        cp "$SERVER_OUT" "$WORK/limitlist.k.$r.rep" 2>/dev/null
    done
fi

# A paste of 10 MB of hex text into the server page's hex field, converted
# into its text field: GUI time and resident memory, one process a run.
if wanted hexpaste; then
    for r in $(seq "$RUNS"); do
        say "hex paste, run $r/$RUNS: Kestrova, 10 MB of hex digits"
        "$HEXPASTE" --digits 10000000 >"$WORK/hexpaste.$r" 2>"$WORK/hexpaste.$r.err"
    done
fi

# A long run with both logs shown, at full speed. The logs go to a capture
# in the driver's cache folder, so the disk must hold what a run can write
# (the bytes and their line index, at the fastest rate this machine has
# shown) beside the 1 GiB the capture leaves free; with less room the rate
# is paced to fit. RssAnon is watched all the same, and the run stopped
# should it pass a quarter of the memory available now. The disk's own
# sequential write rate (dd with fdatasync) is measured first, in the same
# folder, as the reference for the ingest rate.
mem_avail_kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
guard_kb=$((mem_avail_kb / 4))
CACHE=${XDG_CACHE_HOME:-$HOME/.cache}
mkdir -p "$CACHE"
captures_before=$(find "$CACHE" -path '*/captures/*' 2>/dev/null | wc -l)
if wanted long; then
    DISK_RATE=$(dd if=/dev/zero of="$CACHE/kestrova-bench-dd.$$" bs=1M count=2048 conv=fdatasync 2>&1 \
        | awk '/copied/ { for (i = 1; i <= NF; i++) if ($i == "s,") print int(2048 * 1.048576 / $(i - 1)) }')
    rm -f "$CACHE/kestrova-bench-dd.$$"
    avail_mb=$(df -Pk "$CACHE" | awk 'NR == 2 { print int($4 / 1024) }')
    LONG_RATE=$(awk -v a="$avail_mb" -v s="$LONG" 'BEGIN { r = (a - 2048) / 1.4 / s; if (r > 1200) r = 1200; if (r < 1) r = 1; printf "%.0f", r }')
    say "long run: Kestrova, both logs on, ${LONG}s at up to $LONG_RATE MB/s (disk writes ${DISK_RATE:-?} MB/s, $avail_mb MB free; memory guard $(mb "$guard_kb") MB)"
    LONG_STOPPED=""
    if start_server long.klog.1 "$DRIVER" --log on --echo off --verify on --samples on --max-seconds $((LONG + 120)); then
        mark_start
        "$LOADGEN" --port "$PORT" --mode ingest --clients 1 --chunk 16384 --seconds "$LONG" --rate "$LONG_RATE" \
            --timeout $((LONG + 60)) >"$WORK/long.klog.1.lg" 2>"$WORK/long.klog.1.lg.err" &
        long_pid=$!
        STARTED+=("$long_pid")
        while kill -0 "$long_pid" 2>/dev/null; do
            anon=$(grep '^sample ' "$SERVER_OUT" | tail -1 | sed -n 's/.*rss_anon_kb=\([0-9]*\).*/\1/p')
            if [ -n "$anon" ] && [ "$anon" -gt "$guard_kb" ]; then
                LONG_STOPPED="stopped by the memory guard at $(mb "$anon") MB"
                kill "$long_pid" 2>/dev/null
                break
            fi
            sleep 0.5
        done
        wait "$long_pid"
        forget "$long_pid"
        echo report >&"$SERVER_FD"
        sleep 0.5
        echo clear >&"$SERVER_FD"
        for i in $(seq 100); do
            grep -q '^clear ' "$SERVER_OUT" && break
            sleep 0.1
        done
    fi
    stop_server
    cp "$SERVER_OUT" "$WORK/long.klog.1.rep" 2>/dev/null
fi

# Finding in a large capture against reading it (find_bench): BENCH_FIND_MB
# (default 4000), less when the cache folder has less room beside 3 GiB.
if wanted find; then
    avail_mb=$(df -Pk "$CACHE" | awk 'NR == 2 { print int($4 / 1024) }')
    FIND_MB=$(awk -v want="${BENCH_FIND_MB:-4000}" -v a="$avail_mb" 'BEGIN { m = a - 3072; print (want < m) ? want : m }')
    FIND_OUT=$WORK/find.out
    if [ "$FIND_MB" -ge 100 ]; then
        say "find: a capture of $FIND_MB MB, $RUNS rounds of reading it and finding in it"
        "$FINDBENCH" --megabytes "$FIND_MB" --rounds "$RUNS" >"$FIND_OUT" 2>"$WORK/find.err"
    else
        echo "error=only $avail_mb MB free" >"$FIND_OUT"
    fi
fi
# The UDP page taking datagrams with logging off (udp_bench): 64 and 1 400
# bytes from four sender threads, the page and a C reader with recvmmsg in
# turns, $RUNS rounds of $S seconds; then 1 400 bytes with logging on, what
# reaches the log and the GUI timer's lateness meanwhile.
if wanted udp; then
    UDP_OUT=$WORK/udp.out
    say "udp: 64- and 1400-byte datagrams from 4 senders, the UDP page against a recvmmsg reader, $RUNS rounds"
    "$UDPBENCH" --rounds "$RUNS" --seconds "$S" --senders 4 >"$UDP_OUT" 2>"$WORK/udp.err"
fi
# The serial page reading a pseudo-terminal as fast as a writer thread
# fills it (serial_bench), logging off, against a C reader on a pair of
# its own, in turns, $RUNS rounds of $S seconds; then logging on: the
# rate, the GUI timer's lateness and RssAnon.
if wanted serial; then
    SERIAL_OUT=$WORK/serial.out
    say "serial: a pseudo-terminal read as fast as it is written, the serial page against a C reader, $RUNS rounds"
    "$SERIALBENCH" --rounds "$RUNS" --seconds "$S" >"$SERIAL_OUT" 2>"$WORK/serial.err"
fi
# The UDP page's list of sources (udp_bench --sources): 30 000 peers heard
# once, then 10 datagrams a second for $S seconds, the list hidden and
# shown, $RUNS rounds each: the process's processor time and the GUI timer's
# lateness.
SOURCES=30000
if wanted udp_sources; then
    SOURCES_OUT=$WORK/udp_sources.out
    say "udp_sources: $SOURCES sources, then 10 datagrams a second, list hidden and shown, $RUNS rounds"
    "$UDPBENCH" --sources "$SOURCES" --rounds "$RUNS" --seconds "$S" >"$SOURCES_OUT" 2>"$WORK/udp_sources.err"
fi

# Exporting a capture of BENCH_SAVE_MB MiB (2048 unless told) as pcapng,
# in turns with dd writing as many bytes into the same folder, $RUNS
# rounds; then tshark, where installed, reads a small export and must warn
# of nothing. Skipped when the disk cannot hold the capture and two files.
if wanted pcapng; then
    PCAPNG_MB=${BENCH_SAVE_MB:-2048}
    PCAPNG_OUT=$WORK/pcapng.out
    free_mb=$(df -Pk "$CACHE" | awk 'NR == 2 { print int($4 / 1024) }')
    if [ "$free_mb" -ge $((PCAPNG_MB * 3 + 2048)) ]; then
        say "pcapng: a capture of $PCAPNG_MB MiB exported as pcapng against dd, $RUNS rounds"
        "$PCAPNGBENCH" --megabytes "$PCAPNG_MB" --rounds "$RUNS" --folder "$CACHE" >"$PCAPNG_OUT" 2>"$WORK/pcapng.err"
    else
        echo "error=only $free_mb MB free" >"$PCAPNG_OUT"
    fi
fi

# The send tools' repeat (repeat_bench): 10 000 sends at 10 ms to one
# loopback client, whose arrival times give the mean period (about 100 s).
if wanted repeat; then
    REPEAT_OUT=$WORK/repeat.out
    say "repeat: the send tools sending every 10 ms, 10000 times"
    "$REPEATBENCH" 10000 10 >"$REPEAT_OUT" 2>"$WORK/repeat.err"
fi

# Saving a log: the text log of a capture of $SAVE_MB MiB is saved raw and
# as shown, in turns with dd, $RUNS times; every file is removed as soon as
# it is measured. dd does what a raw save must do at the least: it reads
# the capture's own data file and writes as many bytes into the same folder
# with fdatasync at the end, the durability the saves ask for (they
# fdatasync before the file takes its name); it reads /dev/zero where the
# capture's file is not found. Skipped when the disk cannot hold the
# capture and two files.
if wanted save; then
    SAVE_MB=${BENCH_SAVE_MB:-2048}
    SAVE_FILE=$CACHE/kestrova-bench-save.$$
    SAVE_SKIPPED=""
    save_free_mb=$(df -Pk "$CACHE" | awk 'NR == 2 { print int($4 / 1024) }')
    if [ "$save_free_mb" -lt $((SAVE_MB * 3 + 2048)) ]; then
        SAVE_SKIPPED="only $save_free_mb MB free"
    elif start_server save.klog.1 "$DRIVER" --log on --echo off --max-seconds 3600; then
        say "save: Kestrova's text log of $SAVE_MB MiB, raw and as shown, against dd, $RUNS rounds"
        "$LOADGEN" --port "$PORT" --mode ingest --clients 1 --chunk 16384 --mb "$SAVE_MB" --seconds 600 --timeout 600 \
            >"$WORK/save.lg" 2>"$WORK/save.lg.err"
        sent=$(kv bytes "$WORK/save.lg")
        for i in $(seq 600); do
            echo report >&"$SERVER_FD"
            sleep 0.2
            [ "$(grep '^report ' "$SERVER_OUT" | tail -1 | sed -n 's/.* received=\([0-9]*\).*/\1/p')" = "$sent" ] && break
        done
        # The largest data file of the driver's captures: the text log's.
        SAVE_SOURCE=$(find "$CACHE" -path "*/captures/${SERVER_PID}-*" -name 'data-*' -printf '%s %p\n' 2>/dev/null \
            | sort -n | tail -1 | cut -d' ' -f2-)
        for r in $(seq "$RUNS"); do
            # As many bytes as the log holds (MB: 10^6 bytes, as the driver counts).
            dd if="${SAVE_SOURCE:-/dev/zero}" of="$SAVE_FILE" bs=1M count=$((${sent:-0} / 1048576)) conv=fdatasync \
                2>"$WORK/save.dd.$r"
            rm -f "$SAVE_FILE"
            awk '/copied/ { for (i = 1; i <= NF; i++) if ($i == "s,") print "mb_per_s=" $1 / 1e6 / $(i - 1) }' \
                "$WORK/save.dd.$r" >"$WORK/save.dd.$r.lg"
            for content in raw shown; do
                saves=$(grep -c '^save ' "$SERVER_OUT")
                echo "save $content $SAVE_FILE" >&"$SERVER_FD"
                for i in $(seq 6000); do
                    [ "$(grep -c '^save ' "$SERVER_OUT")" -gt "$saves" ] && break
                    sleep 0.1
                done
                rm -f "$SAVE_FILE"
                grep '^save ' "$SERVER_OUT" | tail -1 >"$WORK/save.$content.$r.lg"
            done
        done
    fi
    stop_server
    rm -f "$SAVE_FILE"
fi
# TLS over loopback (TLS 1.3, ECDHE P-256, an ECDSA P-256 certificate made
# here): Kestrova's window as the plain rows have it (kestrova_bench, logging
# off, echo on where the load needs its answers) with 使用 TLS ticked and the
# certificate and key on its TLS tab, in turns with the C epoll
# TLS server on the same library (tlsref), each server on one core (core 0)
# and tlsload's clients, a thread each, on the others. Ingest with
# AES-128-GCM and with ChaCha20-Poly1305, echo, full handshakes per second,
# and 10 000 clients connected at once, held, then each answered.
TLSREF=$BIN/tlsref
TLSLOAD=$BIN/tlsload
TLS_SUITES="aes:TLS_AES_128_GCM_SHA256 chacha:TLS_CHACHA20_POLY1305_SHA256"
TLS_WANTED=0
for scn in tls_ingest tls_echo tls_hs tls_idle; do wanted "$scn" && TLS_WANTED=1; done
if [ "$TLS_WANTED" = 1 ]; then
    for program in "$TLSREF" "$TLSLOAD"; do
        [ -x "$program" ] || { echo "run.sh: $program is missing; build the tlsref and tlsload targets" >&2; exit 2; }
    done
    TLS_CERT=$WORK/tls-cert.pem
    TLS_KEY=$WORK/tls-key.pem
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$TLS_KEY" -out "$TLS_CERT" \
        -days 2 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>"$WORK/tls-cert.err" \
        || { echo "run.sh: openssl could not make a certificate: $(head -c 200 "$WORK/tls-cert.err")" >&2; exit 2; }
    LOAD_CORES=1-$(($(nproc) - 1))
    [ "$(nproc)" -gt 1 ] || LOAD_CORES=0
fi

# setup_tls SCENARIO [SUITE]: TLS_SERVE (echo or sink), TLS_LGARGS, METRIC.
setup_tls() {
    TLS_SERVE=echo
    case $1 in
    tls_ingest_*)
        TLS_SERVE=sink METRIC=mb_per_s
        TLS_LGARGS=(--mode ingest --clients 2 --chunk 65536 --seconds "$S" --suite "${2:-}" --timeout 60)
        ;;
    tls_echo)
        METRIC=mb_per_s
        TLS_LGARGS=(--mode echo --clients 4 --chunk 65536 --window 262144 --seconds "$S" --timeout 60)
        ;;
    tls_hs)
        TLS_SERVE=sink METRIC=hs_per_s
        TLS_LGARGS=(--mode hs --clients 8 --seconds "$S" --timeout 60)
        ;;
    tls_idle)
        METRIC=hs_per_s
        TLS_LGARGS=(--mode idle --clients 10000 --threads 8 --timeout 180)
        ;;
    esac
}

# measure_tls SCENARIO IMPL RUN [SUITE]: IMPL tref (tlsref) or tk (Kestrova).
measure_tls() {
    local scn=$1 impl=$2 r=$3 name=$1.$2.$3 started=0
    setup_tls "$scn" "${4:-}"
    say "$scn, run $r/$RUNS: $impl"
    if [ "$impl" = tref ]; then
        start_server "$name" taskset -c 0 "$TLSREF" --cert "$TLS_CERT" --key "$TLS_KEY" "--$TLS_SERVE" && started=1
    else
        local echo=off
        [ "$TLS_SERVE" = echo ] && echo=on
        start_server "$name" taskset -c 0 "$DRIVER" --log off --echo "$echo" --tls-cert "$TLS_CERT" \
            --tls-key "$TLS_KEY" && started=1
    fi
    if [ "$started" = 1 ]; then
        loadgen "$WORK/$name.lg" taskset -c "$LOAD_CORES" "$TLSLOAD" --port "$PORT" "${TLS_LGARGS[@]}"
    else
        cp "$WORK/$name.err" "$WORK/$name.lg.err" 2>/dev/null
    fi
    stop_server
    cp "$SERVER_OUT" "$WORK/$name.rep" 2>/dev/null
}

run_tls() {
    local scn=$1 suite=${2:-} r impl
    for r in $(seq "$RUNS"); do
        for impl in tk tref; do
            measure_tls "$scn" "$impl" "$r" "$suite"
        done
    done
}

if wanted tls_ingest; then
    for pair in $TLS_SUITES; do
        run_tls "tls_ingest_${pair%%:*}" "${pair#*:}"
    done
fi
if wanted tls_echo; then
    run_tls tls_echo
fi
if wanted tls_hs; then
    run_tls tls_hs
fi
if wanted tls_idle; then
    run_tls tls_idle
fi

captures_left=$(( $(find "$CACHE" -path '*/captures/*' 2>/dev/null | wc -l) - captures_before ))

# ------------------------------------------------------------- the table

# med_min_max VALUES...: "median min max" of the numbers given ("-" skipped).
med_min_max() {
    printf '%s\n' "$@" | awk '$1 != "" && $1 != "-" { v[n++] = $1 + 0 }
        END { if (!n) { print "- - -"; exit }
              for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
              m = (n % 2) ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2
              printf "%g %g %g\n", m, v[0], v[n - 1] }'
}
values() {
    local scn=$1 impl=$2 r
    for r in $(seq "$RUNS"); do kv "$METRIC" "$WORK/$scn.$impl.$r.lg"; done
}
# The median, rounded as a table cell.
median() { med_min_max "$@" | awk '$1 == "-" { print "-"; exit } { if ($1 >= 100) printf "%.0f\n", $1; else printf "%.2f\n", $1 }'; }
# Ratios of implementation $2 to $3 run by run (the pair measured together).
ratios() {
    local scn=$1 r a b
    for r in $(seq "$RUNS"); do
        a=$(kv "$METRIC" "$WORK/$scn.$2.$r.lg")
        b=$(kv "$METRIC" "$WORK/$scn.$3.$r.lg")
        ratio "$a" "$b"
    done
}
ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || a == "-" || b == "-" || b + 0 == 0) print "-"; else printf "%.2f\n", a / b }'
}
# "0.67 (0.46-1.01)": median ratio with min and max.
ratio_cell() {
    med_min_max "$@" | awk '$1 == "-" { print "-"; exit } { printf "%.2f (%.2f-%.2f)", $1, $2, $3 }'
}
ge() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a != "" && a != "-" && a + 0 >= b + 0) }'; }
lt() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a != "" && a != "-" && a + 0 < b + 0) }'; }
# Median GUI timer lateness p99 / max over Kestrova's runs.
late_cell() {
    local scn=$1 impl=$2 r p99=() max=()
    for r in $(seq "$RUNS"); do
        p99+=("$(kv lateness_p99_ms "$WORK/$scn.$impl.$r.rep")")
        max+=("$(kv lateness_max_ms "$WORK/$scn.$impl.$r.rep")")
    done
    echo "$(median "${p99[@]}")/$(median "${max[@]}")"
}
# The first problem among every run of the implementations given.
problems() {
    local scn=$1 impl r p
    shift
    for impl in "$@"; do
        # Not run in this scenario at all.
        [ -e "$WORK/$scn.$impl.1.lg" ] || [ -e "$WORK/$scn.$impl.1.rep" ] || continue
        for r in $(seq "$RUNS"); do
            p=$(problem "$scn" "$impl" "$r")
            [ -n "$p" ] && { echo "$impl run $r: $p"; return; }
        done
    done
}

# verdict PROBLEM CONDITION...: "met" when there is no problem and every
# condition (a command) holds, "MISSED" otherwise.
verdict() {
    local trouble=$1
    shift
    local ok=1 c
    for c in "$@"; do eval "$c" || ok=0; done
    if [ -z "$trouble" ] && [ "$ok" = 1 ]; then
        echo "met"
    else
        echo "MISSED${trouble:+ ($trouble)}"
    fi
}

row() {
    printf '%-30s %-9s %9s %9s %9s %9s  %-17s %-17s %-11s %-26s %s\n' "$@"
}

# ratio_row SCENARIO LABEL K_IMPL SOCAT_CELL BEST_TARGET RULE_TARGET [TARGET_TEXT]
ratio_row() {
    local scn=$1 label=$2 kimpl=$3 socat_cell=$4 tbest=$5 trule=$6
    setup_scenario "${scn}"
    local kmed best rule vs_best vs_rule rb rr trouble conds=() target
    kmed=$(median $(values "$scn" "$kimpl"))
    best=$(median $(values "$scn" cbest))
    rule=$(median $(values "$scn" crule))
    vs_best=$(ratio_cell $(ratios "$scn" "$kimpl" cbest))
    vs_rule=$(ratio_cell $(ratios "$scn" "$kimpl" crule))
    rb=$(median $(ratios "$scn" "$kimpl" cbest))
    rr=$(median $(ratios "$scn" "$kimpl" crule))
    trouble=$(problems "$scn" "$kimpl" cbest crule)
    target=""
    if [ -n "$tbest" ]; then conds+=("ge '$rb' $tbest"); target=">=$tbest x best"; fi
    if [ -n "$trule" ]; then conds+=("ge '$rr' $trule"); target="${target:+$target, }>=$trule x rule"; fi
    row "$label" "$METRIC" "$(num "$kmed")" "$(num "$best")" "$(num "$rule")" "$socat_cell" "$vs_best" "$vs_rule" \
        "$(late_cell "$scn" "$kimpl")" "$target" "$(verdict "$trouble" "${conds[@]}")"
}

socat_cell() {
    local scn=$1
    setup_scenario "$scn"
    if [ -n "$(problems "$scn" socat)" ]; then
        echo "FAILS@256K"
    else
        num "$(median $(values "$scn" socat))"
    fi
}

# The relay: bulk echo and 64 B round trips through Kestrova's relay and
# through the C epoll relay, in turns, to the same upstream echo.
for scn in relay relay_rtt; do
    wanted "$scn" || continue
    setup_scenario "$scn"
    for r in $(seq "$RUNS"); do
        for impl in krelay crelay; do
            say "$scn, run $r/$RUNS: $impl"
            measure_relay "$scn" "$impl" "$r"
        done
    done
done
if wanted relay_pairs; then
    setup_scenario relay_pairs
    for r in $(seq "$RUNS"); do
        say "relay_pairs, run $r/$RUNS"
        measure_relay_window relay_pairs "$r"
    done
fi
if wanted relay_delay; then
    setup_scenario relay_delay
    for r in $(seq "$RUNS"); do
        say "relay_delay, run $r/$RUNS"
        measure_relay relay_delay krelay "$r"
    done
fi

# Start-up: the program and a minimal Qt Widgets window of its size
# (bench/startup_window), started in turns on one core, each reporting its
# first painted frame; then idle threads and RssAnon after a second.
if wanted startup; then
    for program in "$BIN/startup_bench" "$BIN/startup_window" "$BUILD/kestrova"; do
        [ -x "$program" ] || { echo "run.sh: $program is missing; build the startup_bench, startup_window and kestrova targets" >&2; exit 2; }
    done
    say "startup: Kestrova and a minimal window, ${BENCH_STARTUP_RUNS:-15} starts each in turns"
    taskset -c 0 "$BIN/startup_bench" --kestrova "$BUILD/kestrova" --reference "$BIN/startup_window" \
        --runs "${BENCH_STARTUP_RUNS:-15}" >"$WORK/startup.out" 2>"$WORK/startup.err"
fi

TABLE=$WORK/table
exec 3>&1 >"$TABLE"
echo
echo "Kestrova against references measured in the same runs: medians of $RUNS runs, each run measuring Kestrova"
echo "and its references in turn; ratios are taken run by run (median, min-max). MB = 10^6 bytes."
echo "C best: the C epoll server reading 256 KiB until empty. C rule: the same reading exactly what FIONREAD"
echo "says is waiting, once a readiness, as Kestrova must. Both set the socket options Kestrova sets (no"
echo "TCP_NODELAY). socat runs at -b 262144. late: GUI timer lateness p99/max in ms (Kestrova, median of runs)."
row "scenario" "metric" "Kestrova" "C best" "C rule" "socat" "K/C best" "K/C rule" "late ms" "target" "verdict"

if wanted ingest; then
    ingest_socat=$(socat_cell ingest)
    ratio_row ingest "ingest, logging off" k "$ingest_socat" 0.8 0.9
    setup_scenario ingest
    row "  iperf3, own client" "$METRIC" "-" "-" "-" "-" "-" "-" "-" "information" \
        "iperf3 $(num "$IPERF_MBPS") MB/s with 128 KiB writes (K/iperf3 $(ratio "$(median $(values ingest k))" "$IPERF_MBPS"))"
fi

if wanted echo; then
    # socat's echo at 256 KiB (one try) and at its default block otherwise.
    echo_socat="-"
    [ -n "$(problem echo socat 1)" ] && echo_socat="FAILS@256K" || echo_socat=$(kv mb_per_s "$WORK/echo.socat.1.lg")
    ratio_row echo "echo, 4 clients, log off" k "$echo_socat" 0.8 0.9
fi
if wanted echo6; then
    if [ -n "$ECHO6_SKIPPED" ]; then
        setup_scenario echo6
        row "echo, 4 clients, ::1, log off" "$METRIC" "-" "-" "-" "-" "-" "-" "-" ">=0.8 x best" \
            "skipped: $ECHO6_SKIPPED"
    else
        ratio_row echo6 "echo, 4 clients, ::1, log off" k "-" 0.8 ""
    fi
fi
if wanted echo_wide; then
    ratio_row echo_wide "echo, 4 MiB window, log off" k "-" 0.8 0.9
fi

if wanted echo_rules; then
    setup_scenario echo_rules
    er_med=$(median $(values echo_rules krules))
    er_ratio=$(median $(ratios echo_rules krules k))
    row "echo, 20000 reply rules" "$METRIC" "$(num "$er_med")" "-" "-" "-" "-" "-" "$(late_cell echo_rules krules)" \
        ">=0.8 x no rules" "$(verdict "$(problems echo_rules krules k)" "ge '$er_ratio' 0.8")  x no rules $(ratio_cell $(ratios echo_rules krules k)), no rules $(median $(values echo_rules k)) MB/s"
fi
if wanted rules; then
    for count in 20000 1000000; do
        line=$(grep "^rules=$count " "$RULES_OUT" 2>/dev/null)
        rules_trouble=""
        [ -z "$line" ] && rules_trouble="no result"
        row "$count rules, 64 KiB chunk" "us" "$(num "$(kv chunk_us <(echo "$line"))")" "-" "-" "-" "-" "-" "-" \
            "information" "$(verdict "$rules_trouble")  RSS +$(mb "$(kv rss_kb <(echo "$line"))") MB, matcher $(mb "$(kv matcher_kb <(echo "$line"))") MB, made in $(kv build_ms <(echo "$line")) ms, $(kv match_mb_per_s <(echo "$line")) MB/s"
    done
fi

if wanted ingest_log; then
    setup_scenario ingest_log
    il_med=$(median $(values ingest_log klog))
    il_p99=$(median $(for r in $(seq "$RUNS"); do kv lateness_p99_ms "$WORK/ingest_log.klog.$r.rep"; done))
    row "ingest, both logs on" "$METRIC" "$(num "$il_med")" "-" "-" "-" "-" "-" "$(late_cell ingest_log klog)" \
        ">=250 MB/s, p99<50" "$(verdict "$(problems ingest_log klog)" "ge '$il_med' 250" "lt '$il_p99' 50")"
fi

if wanted ingest_autosave; then
    setup_scenario ingest_autosave
    ia_med=$(median $(values ingest_autosave ksave))
    ia_p99=$(median $(for r in $(seq "$RUNS"); do kv lateness_p99_ms "$WORK/ingest_autosave.ksave.$r.rep"; done))
    ia_saved=$(median $(for r in $(seq "$RUNS"); do kv autosave_bytes "$WORK/ingest_autosave.ksave.$r.rep"; done))
    row "ingest, both logs auto-saved" "$METRIC" "$(num "$ia_med")" "-" "-" "-" "-" "-" \
        "$(late_cell ingest_autosave ksave)" ">=250 MB/s, p99<50" \
        "$(verdict "$(problems ingest_autosave ksave)" "ge '$ia_med' 250" "lt '$ia_p99' 50")  saved $(mb $((ia_saved / 1024))) MB"
fi

if wanted rtt; then
    rtt_socat=$(socat_cell rtt)
    ratio_row rtt "64 B round trips, log off" k "$rtt_socat" 0.9 ""
    ratio_row rtt "  same, window hidden" khidden "$rtt_socat" 0.9 ""
    ratio_row rtt "64 B round trips, log on" klog "$rtt_socat" 0.85 ""
    setup_scenario rtt
    log_vs_off=$(ratio_cell $(ratios rtt klog k))
    log_vs_off_med=$(median $(ratios rtt klog k))
    row "  log on / log off" "ratio" "$log_vs_off_med" "-" "-" "-" "-" "-" "-" ">=0.9 x log off" \
        "$(verdict "" "ge '$log_vs_off_med' 0.9")  $log_vs_off"
fi
if wanted rtt_many; then
    ratio_row rtt_many "1000 x 64 B rtt, logs+labels" klabels "-" 0.8 ""
fi
if wanted idle; then
    ratio_row idle "10000 idle + 1 busy, log off" k "-" 0.8 ""
    ratio_row idle "  same, list shown" klist "-" 0.8 ""
fi
if wanted storm; then
    ratio_row storm "burst of 10000 connects" k "-" 0.5 ""
    ratio_row storm "  same, list shown" klist "-" 0.5 ""
fi

# The fleet: every client answered, the GUI's lateness throughout, the list
# sorted and filtered, 关闭 dropping all; accepts against the C server.
fleet_row() {
    local scn=$1 label=$2 kimpl=$3 r trouble="" acc=() cacc=() sortms=() filterms=() closems=() k c
    local clients note
    clients=$(kv fleet_clients "$WORK/fleet.limit")
    note=$(cat "$WORK/fleet.note" 2>/dev/null)
    for r in $(seq "$RUNS"); do
        k=$WORK/$scn.$kimpl.$r
        c=$WORK/$scn.cbest.$r
        acc+=("$(kv accepts_per_s "$k.lg")")
        cacc+=("$(kv accepts_per_s "$c.lg")")
        sortms+=("$(kv sort_max_ms "$k.rep")")
        filterms+=("$(kv filter_max_ms "$k.rep")")
        closems+=("$(kv closed_ms "$k.rep")")
        [ -z "$trouble" ] && [ "$(kv accepted "$k.lg")" != "$clients" ] && trouble="run $r: answered $(kv accepted "$k.lg")/$clients"
        [ -z "$trouble" ] && [ "$(kv dropped "$k.lg")" != "$clients" ] && trouble="run $r: 关闭 dropped $(kv dropped "$k.lg")/$clients"
        [ -z "$trouble" ] && [ "$(kv accepted "$c.lg")" != "$clients" ] && trouble="run $r: C answered $(kv accepted "$c.lg")/$clients"
    done
    local vs p99s=() maxs=() p99 max sort_med filter_med close_med conds=() extra=""
    vs=$(ratio_cell $(for r in $(seq "$RUNS"); do ratio "${acc[r - 1]}" "${cacc[r - 1]}"; done))
    for r in $(seq "$RUNS"); do
        p99s+=("$(kv lateness_p99_ms "$WORK/$scn.$kimpl.$r.rep")")
        maxs+=("$(kv lateness_max_ms "$WORK/$scn.$kimpl.$r.rep")")
    done
    p99=$(median "${p99s[@]}")
    max=$(median "${maxs[@]}")
    close_med=$(median "${closems[@]}")
    conds=("lt '$p99' 50" "lt '$max' 200" "lt '$close_med' 2000")
    extra="关闭 ${close_med} ms"
    if [ "$kimpl" != k ]; then
        sort_med=$(median "${sortms[@]}")
        filter_med=$(median "${filterms[@]}")
        conds+=("lt '$sort_med' 100" "lt '$filter_med' 100")
        extra="$extra, sort ${sort_med} ms, filter ${filter_med} ms"
    fi
    [ "$clients" != "$FLEET_WANT" ] && extra="$extra; $clients of $FLEET_WANT clients: ${note:-descriptor limit}"
    row "$label" "accepts/s" "$(median "${acc[@]}")" "$(median "${cacc[@]}")" "-" "-" "$vs" "-" "$p99/$max" \
        "all answered, p99<50 max<200, 关闭<2s${sort_med:+, sort<100ms}" "$(verdict "$trouble" "${conds[@]}")  $extra"
}
wanted fleet && fleet_row fleet "fleet of clients, text log" k
wanted fleet_list && fleet_row fleet_list "  same, list shown" klist
wanted fleet_hidden && fleet_row fleet_hidden "  same, window hidden" khidden
# Memory per idle connection: RssAnon held less RssAnon before, by clients.
if wanted conn_mem; then
    per_conn() {
        local f=$1
        awk -v n="$(kv clients "$f")" -v a="$(kv rss_anon_before_kb "$f")" -v b="$(kv rss_anon_held_kb "$f")" \
            'BEGIN { if (n == "" || a == "" || b == "" || n + 0 == 0) print "-"; else printf "%.0f\n", (b - a) * 1024 / n }'
    }
    km=$(median $(for r in $(seq "$RUNS"); do per_conn "$WORK/conn_mem.klogl.$r.mem"; done))
    cm=$(median $(for r in $(seq "$RUNS"); do per_conn "$WORK/conn_mem.cbest.$r.mem"; done))
    mem_trouble=""
    for r in $(seq "$RUNS"); do
        [ -z "$mem_trouble" ] && [ "$(kv accepted "$WORK/conn_mem.klogl.$r.lg")" != 10000 ] &&
            mem_trouble="run $r: held $(kv accepted "$WORK/conn_mem.klogl.$r.lg")/10000"
    done
    row "memory per idle connection" "B RssAnon" "$km" "$cm" "-" "-" "$(ratio "$km" "$cm")" "-" "-" \
        "<=1024 B, log+list on" "$(verdict "$mem_trouble" "lt '$km' 1025")  10000 clients"
fi

# The descriptor limit: every run must hold all, drop none, answer all.
if wanted limit; then
    limit_trouble=""
    past_trouble=""
    hold_cells=()
    for r in $(seq "$RUNS"); do
        held=$(kv held "$WORK/limit.hold.$r")
        dropped=$(kv dropped "$WORK/limit.hold.$r")
        answered=$(kv answered_at_end "$WORK/limit.hold.$r")
        hold_cells+=("${held:-?}/${answered:-?}")
        if [ -z "$limit_trouble" ] && { [ "${held:-0}" != "$HOLD_CLIENTS" ] || [ "${dropped:-x}" != 0 ] || [ "${answered:-0}" != "$HOLD_CLIENTS" ]; }; then
            limit_trouble="run $r: held ${held:-?}, dropped ${dropped:-?}, answered at end ${answered:-?}"
        fi
        p_acc=$(kv accepted "$WORK/limit.past.$r")
        p_closed=$(kv closed "$WORK/limit.past.$r")
        p_refused=$(kv refused "$WORK/limit.past.$r")
        p_unans=$(kv unanswered "$WORK/limit.past.$r")
        warning=$(grep -m1 -E '^(warning|message_box): ' "$WORK/limit.k.$r.rep" 2>/dev/null)
        if [ -z "$past_trouble" ]; then
            if [ -z "$warning" ]; then
                past_trouble="run $r: NO ERROR SEEN"
            elif [ "${p_unans:-x}" != 0 ]; then
                past_trouble="run $r: ${p_unans:-?} unanswered"
            fi
        fi
        past_summary="accepted ${p_acc:-?}, closed ${p_closed:-?}, refused ${p_refused:-?}, unanswered ${p_unans:-?}; ${warning:-no error}"
    done
    row "clients held at once" "clients" "$HOLD_CLIENTS" "-" "-" "-" "-" "-" "$(late_cell limit k)" \
        "all held+answered" "$(verdict "$limit_trouble")  held/answered at end: ${hold_cells[*]}"
    list_trouble=""
    for r in $(seq "$RUNS"); do
        held=$(kv held "$WORK/limitlist.hold.$r")
        answered=$(kv answered_at_end "$WORK/limitlist.hold.$r")
        if [ -z "$list_trouble" ] && { [ "${held:-0}" != "$HOLD_CLIENTS" ] || [ "${answered:-0}" != "$HOLD_CLIENTS" ]; }; then
            list_trouble="run $r: held ${held:-?}, answered at end ${answered:-?}"
        fi
    done
    row "clients held, list shown" "clients" "$HOLD_CLIENTS" "-" "-" "-" "-" "-" "$(late_cell limitlist k)" \
        "all held+answered" "$(verdict "$list_trouble")"
    row "past the descriptor limit" "clients" "$PAST_CLIENTS" "-" "-" "-" "-" "-" "-" \
        "error seen, 0 unanswered" "$(verdict "$past_trouble")  last run: $past_summary"
fi

# The hex paste: every run must convert exactly.
if wanted hexpaste; then
    paste_trouble=""
    paste_ms=() paste_cpu=() paste_peak=() paste_rss=()
    for r in $(seq "$RUNS"); do
        f=$WORK/hexpaste.$r
        [ "$(kv exact "$f")" = 1 ] || { [ -z "$paste_trouble" ] && paste_trouble="run $r: not converted exactly"; }
        paste_ms+=("$(kv gui_ms "$f")")
        paste_cpu+=("$(kv cpu_ms "$f")")
        paste_peak+=("$(mb "$(kv peak_growth_kb "$f")")")
        paste_rss+=("$(mb "$(kv rss_growth_kb "$f")")")
    done
    paste_ms_med=$(median "${paste_ms[@]}")
    paste_peak_med=$(med_min_max "${paste_peak[@]}" | awk '{ print $1 }')
    paste_rss_med=$(med_min_max "${paste_rss[@]}" | awk '{ print $1 }')
    row "paste 10 MB hex into EdtHEX" "ms" "$(num "$paste_ms_med")" "-" "-" "-" "-" "-" "-" "<1 s GUI, <100 MB" \
        "$(verdict "$paste_trouble" "lt '$paste_ms_med' 1000" "lt '$paste_peak_med' 100")  CPU $(median "${paste_cpu[@]}") ms, RSS +$paste_rss_med MB, peak +$paste_peak_med MB"
fi

# The long run and its Clear.
if wanted long; then
    rep=$WORK/long.klog.1.rep
    lg=$WORK/long.klog.1.lg
    anon_peak=$(grep -E '^(sample|report) ' "$rep" 2>/dev/null | sed -n 's/.*rss_anon\(_peak\)\{0,1\}_kb=\([0-9]*\).*/\2/p' | sort -n | tail -1)
    # The first report: the one before Clear.
    long_p99=$(grep -m1 '^report ' "$rep" | sed -n 's/.*lateness_p99_ms=\([0-9.]*\).*/\1/p')
    long_max=$(grep -m1 '^report ' "$rep" | sed -n 's/.*lateness_max_ms=\([0-9.]*\).*/\1/p')
    long_trouble=""
    [ "$(kv complete "$lg")" = 1 ] || long_trouble="load INCOMPLETE"
    if [ -z "$long_trouble" ]; then
        sent=$(kv bytes "$lg")
        line=$(grep -m1 '^report ' "$rep")
        got=$(echo "$line" | sed -n 's/.* received=\([0-9]*\).*/\1/p')
        ver=$(echo "$line" | sed -n 's/.* verified_bytes=\([0-9]*\).*/\1/p')
        [ "$got" = "$sent" ] && [ "$ver" = "$sent" ] || long_trouble="received $got, verified $ver of $sent"
    fi
    [ -n "$LONG_STOPPED" ] && long_trouble="${long_trouble:+$long_trouble; }$LONG_STOPPED"
    [ "$captures_left" -gt 0 ] && long_trouble="${long_trouble:+$long_trouble; }$captures_left capture files left"
    row "${LONG}s both logs on (RssAnon)" "MB" "$(mb "$anon_peak")" "-" "-" "-" "-" "-" "$(num "$long_p99")/$(num "$long_max")" \
        "<300 MB" "$(verdict "$long_trouble" "lt '$(mb "$anon_peak")' 300")  limit $LONG_RATE MB/s"
    long_rate=$(kv mb_per_s "$lg")
    # The load is paced at LONG_RATE: the run can go no faster than that,
    # nor than the disk.
    long_bound=$(awk -v d="${DISK_RATE:-0}" -v p="$LONG_RATE" 'BEGIN { print (d > 0 && d < p) ? d : p }')
    row "  its ingest" "MB/s" "$(num "$long_rate")" "-" "-" "-" "-" "-" "-" ">=0.8 x min(pace, disk), >=250" \
        "$(verdict "" "ge '$long_rate' $(awk -v b="$long_bound" 'BEGIN { print 0.8 * b }')" "ge '$long_rate' 250")  paced at $LONG_RATE MB/s, disk (dd, fdatasync) ${DISK_RATE:-?} MB/s"
    row "  its timer lateness" "ms" "$(num "$long_p99")/$(num "$long_max")" "-" "-" "-" "-" "-" "-" \
        "p99<50, max<200" "$(verdict "" "lt '$long_p99' 50" "lt '$long_max' 200")"
    clear_line=$(grep '^clear ' "$rep" | tail -1)
    clear_ms=$(echo "$clear_line" | sed -n 's/.*clear_ms=\([0-9.]*\).*/\1/p')
    row "  Clear at the end" "ms" "$(num "$clear_ms")" "-" "-" "-" "-" "-" "-" "<20 ms" \
        "$(verdict "" "lt '$clear_ms' 20")  RssAnon $(mb "$(echo "$clear_line" | sed -n 's/.*rss_anon_before_kb=\([0-9]*\).*/\1/p')") -> $(mb "$(echo "$clear_line" | sed -n 's/.*rss_anon_after_kb=\([0-9]*\).*/\1/p')") MB"
fi

if wanted find; then
    find_trouble=$(sed -n 's/^error=//p' "$FIND_OUT" | head -1)
    [ -z "$find_trouble" ] && [ -z "$(kv ratio "$FIND_OUT")" ] && find_trouble="no result"
    row "find, $FIND_MB MB capture" "MB/s" "$(num "$(kv find_mb_per_s "$FIND_OUT")")" "-" "-" "-" "-" "-" "-" \
        ">=0.5 x disk read" "$(verdict "$find_trouble" "ge '$(kv ratio "$FIND_OUT")' 0.5")  ratio $(kv ratio "$FIND_OUT") ($(kv ratio_min "$FIND_OUT")-$(kv ratio_max "$FIND_OUT")), disk read $(kv read_mb_per_s "$FIND_OUT") MB/s"
fi
if wanted udp; then
    for size in 64 1400; do
        line=$(grep "^median size=$size " "$UDP_OUT" 2>/dev/null)
        k=$(echo "$line" | sed -n 's/.* kestrova=\([0-9]*\).*/\1/p')
        ref=$(echo "$line" | sed -n 's/.* reference=\([0-9]*\).*/\1/p')
        r=$(echo "$line" | sed -n 's/.* ratio=\([0-9.]*\).*/\1/p')
        udp_trouble=""
        [ -z "$line" ] && udp_trouble="no result"
        row "UDP ${size} B datagrams, log off" "dgram/s" "$(num "$k")" "$(num "$ref")" "-" "-" "$(num "$r")" "-" "-" \
            ">=0.8 x recvmmsg" "$(verdict "$udp_trouble" "ge '$r' 0.8")  C best: a recvmmsg reader"
    done
    udp_log_mb=$(kv mb_per_s "$UDP_OUT")
    udp_log_p99=$(kv lateness_p99_ms "$UDP_OUT")
    udp_trouble=""
    [ -z "$udp_log_mb" ] && udp_trouble="no result"
    row "UDP 1400 B, logging on" "MB/s" "$(num "$udp_log_mb")" "-" "-" "-" "-" "-" "$(num "$udp_log_p99")" \
        ">=250 MB/s, p99<50" "$(verdict "$udp_trouble" "ge '$udp_log_mb' 250" "lt '$udp_log_p99' 50")"
fi
if wanted udp_sources; then
    for list in hidden shown; do
        line=$(grep "^median_sources list=$list " "$SOURCES_OUT" 2>/dev/null)
        cpu=$(echo "$line" | sed -n 's/.* cpu_pct=\([0-9.]*\).*/\1/p')
        p99=$(echo "$line" | sed -n 's/.* lateness_p99_ms=\([0-9.]*\).*/\1/p')
        sources_trouble=""
        [ -z "$line" ] && sources_trouble="no result"
        short=$(grep "^udp_sources .* list=$list " "$SOURCES_OUT" 2>/dev/null | grep -v " sources=$SOURCES " | head -1)
        [ -n "$short" ] && sources_trouble="listed $(echo "$short" | sed -n 's/.* sources=\([0-9]*\).*/\1/p') of $SOURCES"
        if [ "$list" = hidden ]; then label="UDP $SOURCES sources, 10/s"; else label="  same, list shown"; fi
        row "$label" "CPU %" "$(num "$cpu")" "-" "-" "-" "-" "-" "$(num "$p99")" "CPU<10 %, p99<50" \
            "$(verdict "$sources_trouble" "lt '$cpu' 10" "lt '$p99' 50")"
    done
fi
if wanted serial; then
    line=$(grep "^median reference=" "$SERIAL_OUT" 2>/dev/null)
    k=$(echo "$line" | sed -n 's/.* kestrova=\([0-9.]*\).*/\1/p')
    ref=$(echo "$line" | sed -n 's/.* reference=\([0-9.]*\).*/\1/p')
    r=$(echo "$line" | sed -n 's/.* ratio=\([0-9.]*\).*/\1/p')
    # Each round's ratio, the page's rate over the reader's of the same round.
    spread=$(awk '/^serial receiver=reference/ { split($3, a, "="); split($4, b, "="); ref[a[2]] = b[2] }
                  /^serial receiver=kestrova/ { split($3, a, "="); split($4, b, "="); if (ref[a[2]] > 0) { x = b[2] / ref[a[2]]; if (min == "" || x < min) min = x; if (x > max) max = x } }
                  END { if (min != "") printf "%.2f-%.2f", min, max }' "$SERIAL_OUT" 2>/dev/null)
    serial_trouble=""
    [ -z "$line" ] && serial_trouble="no result"
    [ -n "$line" ] && [ "$(echo "$line" | sed -n 's/.* intact=\([01]\).*/\1/p')" != 1 ] && serial_trouble="C reader saw wrong bytes"
    row "serial pty, log off" "MB/s" "$(num "$k")" "$(num "$ref")" "-" "-" "$(num "$r") (${spread:--})" "-" "-" \
        ">=0.8 x C reader" "$(verdict "$serial_trouble" "ge '$r' 0.8")  C best: poll and read on a pty pair"
    serial_log_mb=$(kv mb_per_s "$SERIAL_OUT")
    serial_log_p99=$(kv lateness_p99_ms "$SERIAL_OUT")
    serial_rss=$(kv rss_anon_kb "$SERIAL_OUT")
    serial_trouble=""
    [ -z "$serial_log_mb" ] && serial_trouble="no result"
    row "serial pty, logging on" "MB/s" "$(num "$serial_log_mb")" "-" "-" "-" "-" "-" "$(num "$serial_log_p99")" \
        "p99<50" "$(verdict "$serial_trouble" "lt '$serial_log_p99' 50")  RssAnon $(mb "$serial_rss") MB"
fi
if wanted pcapng; then
    pcapng_trouble=$(sed -n 's/^error=//p' "$PCAPNG_OUT" | head -1)
    pcapng_ratio=$(kv ratio "$PCAPNG_OUT")
    [ -z "$pcapng_trouble" ] && [ -z "$pcapng_ratio" ] && pcapng_trouble="no result"
    tshark_said=$(kv tshark "$PCAPNG_OUT")
    case "$tshark_said" in ok | absent) ;; *) pcapng_trouble="${pcapng_trouble:+$pcapng_trouble; }tshark: $(grep -m1 '^tshark=' "$PCAPNG_OUT" | cut -c8-)" ;; esac
    row "export ${PCAPNG_MB:-2048} MiB as pcapng" "MB/s" "$(num "$(kv export_mb_per_s "$PCAPNG_OUT")")" "-" "-" "-" "-" "-" "-" \
        ">=0.5 x disk (dd)" "$(verdict "$pcapng_trouble" "ge '$pcapng_ratio' 0.5")  x dd $(num "$pcapng_ratio"), dd $(num "$(kv dd_mb_per_s "$PCAPNG_OUT")") MB/s, tshark ${tshark_said:-?}"
fi
if wanted repeat; then
    mean=$(kv mean_period_ms "$REPEAT_OUT")
    err=$(kv error_pct "$REPEAT_OUT")
    got=$(kv received "$REPEAT_OUT")
    repeat_trouble=""
    [ "$got" = 10000 ] || repeat_trouble="received ${got:-nothing} of 10000"
    row "repeat 10000 x 10 ms" "ms" "$(num "$mean")" "-" "-" "-" "-" "-" "-" "mean within 1 %" \
        "$(verdict "$repeat_trouble" "lt '$(awk -v e="$err" 'BEGIN { print (e < 0) ? -e : e }')' 1")  error $(num "$err") %"
fi
if wanted save; then
    save_from="from the capture"
    [ -n "${SAVE_SOURCE:-}" ] || save_from="from /dev/zero"
    for content in raw shown; do
        save_rates=() save_ratios=() save_trouble="$SAVE_SKIPPED"
        for r in $(seq "$RUNS"); do
            save_rates+=("$(kv mb_per_s "$WORK/save.$content.$r.lg")")
            save_ratios+=("$(ratio "$(kv mb_per_s "$WORK/save.$content.$r.lg")" "$(kv mb_per_s "$WORK/save.dd.$r.lg")")")
            [ -z "$save_trouble" ] && [ "$(kv saved "$WORK/save.$content.$r.lg")" != 1 ] && save_trouble="run $r not saved"
        done
        dd_rates=()
        for r in $(seq "$RUNS"); do dd_rates+=("$(kv mb_per_s "$WORK/save.dd.$r.lg")"); done
        if [ "$content" = raw ]; then label="save ${SAVE_MB} MiB log, raw"; else label="  same, as shown (text)"; fi
        row "$label" "MB/s" "$(num "$(median "${save_rates[@]}")")" "-" "-" "-" "-" "-" "-" ">=0.5 x copy (dd)" \
            "$(verdict "$save_trouble" "ge '$(median "${save_ratios[@]}")' 0.5")  x dd $(ratio_cell "${save_ratios[@]}"), dd $(num "$(median "${dd_rates[@]}")") MB/s $save_from, fdatasync"
    done
fi

for scn in relay relay_rtt; do
    wanted "$scn" || continue
    setup_scenario "$scn"
    label="relay bulk echo, log off"
    [ "$scn" = relay_rtt ] && label="relay 64 B round trips"
    relay_ratio=$(median $(ratios "$scn" krelay crelay))
    row "$label" "$METRIC" "$(num "$(median $(values "$scn" krelay))")" "-" "-" "-" "-" "-" "-" ">=0.8 x C relay" \
        "$(verdict "$(problems "$scn" krelay crelay)" "ge '$relay_ratio' 0.8")  x C relay $(ratio_cell $(ratios "$scn" krelay crelay)), C relay $(num "$(median $(values "$scn" crelay))")"
done

if wanted relay_pairs; then
    setup_scenario relay_pairs
    pairs_p99=()
    pairs_trouble=""
    for r in $(seq "$RUNS"); do
        pairs_p99+=("$(kv lateness_p99_ms "$WORK/relay_pairs.kpairs.$r.rep")")
        [ -z "$pairs_trouble" ] && [ "$(kv complete "$WORK/relay_pairs.kpairs.$r.lg")" != 1 ] && pairs_trouble="run $r INCOMPLETE"
    done
    pairs_late=$(median "${pairs_p99[@]}")
    row "relay 1000 pairs, list shown" "$METRIC" "$(num "$(median $(values relay_pairs kpairs))")" "-" "-" "-" "-" "-" \
        "$(late_cell relay_pairs kpairs)" "late p99 < 50 ms" "$(verdict "$pairs_trouble" "lt '$pairs_late' 50")"
fi
if wanted relay_delay; then
    setup_scenario relay_delay
    # Each round trip's time against the delay: the median one, in microseconds.
    delay_errors=()
    for r in $(seq "$RUNS"); do
        delay_errors+=("$(awk -v us="$(kv lat_p50_us "$WORK/relay_delay.krelay.$r.lg")" \
            'BEGIN { if (us == "" || us + 0 == 0) print "-"; else printf "%.2f\n", (us / 1000 - 500) / 5 }')")
    done
    delay_err=$(median "${delay_errors[@]}")
    row "relay delay 500 ms, median" "error %" "$(num "$delay_err")" "-" "-" "-" "-" "-" "-" "error within 1 %" \
        "$(verdict "$(problems relay_delay krelay)" "lt '$(awk -v e="$delay_err" 'BEGIN { print (e < 0) ? -e : e }')' 1")  error $(num "$delay_err") % (runs: ${delay_errors[*]})"
fi
# What went wrong in one TLS measurement, or nothing.
tls_problem() {
    local lg=$WORK/$1.$2.$3.lg
    [ -s "$lg" ] || { echo "no result: $(head -c 120 "$lg.err" | tr '\n' ' ')"; return; }
    case $1 in
    tls_idle)
        [ "$(kv held "$lg")" = 10000 ] && [ "$(kv answered "$lg")" = 10000 ] \
            || echo "held $(kv held "$lg")/10000, answered $(kv answered "$lg")"
        ;;
    *)
        [ "$(kv errors "$lg")" = 0 ] && [ "$(kv complete "$lg")" = 1 ] \
            || echo "$(kv errors "$lg") clients failed: $(head -c 120 "$lg.err" | tr '\n' ' ')"
        ;;
    esac
}

# tls_row SCENARIO LABEL: Kestrova against tlsref, >= 0.8 x.
tls_row() {
    local scn=$1 label=$2 r p trouble="" kmed ref
    setup_tls "$scn"
    for r in $(seq "$RUNS"); do
        for impl in tk tref; do
            p=$(tls_problem "$scn" "$impl" "$r")
            [ -n "$p" ] && [ -z "$trouble" ] && trouble="$impl run $r: $p"
        done
    done
    kmed=$(median $(values "$scn" tk))
    ref=$(median $(values "$scn" tref))
    row "$label" "$METRIC" "$(num "$kmed")" "$(num "$ref")" "-" "-" "$(ratio_cell $(ratios "$scn" tk tref))" "-" "-" \
        ">=0.8 x C TLS" "$(verdict "$trouble" "ge '$(median $(ratios "$scn" tk tref))' 0.8")  C best: tlsref, OpenSSL 3, one core"
}
if wanted tls_ingest; then
    tls_row tls_ingest_aes "TLS ingest, AES-128-GCM"
    tls_row tls_ingest_chacha "TLS ingest, ChaCha20-Poly1305"
fi
if wanted tls_echo; then
    tls_row tls_echo "TLS echo, 4 clients"
fi
if wanted tls_hs; then
    tls_row tls_hs "TLS 1.3 handshakes, P-256"
fi
if wanted tls_idle; then
    tls_row tls_idle "10000 TLS clients held"
fi

if wanted startup; then
    f=$WORK/startup.out
    startup_trouble=""
    [ "$(kv complete "$f")" = 1 ] || startup_trouble="a start reported no frame: $(head -c 200 "$WORK/startup.err")"
    row "start to first frame" "ms" "$(num "$(kv kestrova_ms "$f")")" "$(num "$(kv reference_ms "$f")")" "-" "-" \
        "$(kv ratio_ms "$f") ($(kv ratio_min "$f")-$(kv ratio_max "$f"))" "-" "-" "<=1.2 x minimal window" \
        "$(verdict "$startup_trouble" "lt '$(kv ratio_ms "$f")' 1.2000001")  C best: a minimal Qt window, one core"
    k_threads=$(kv kestrova_threads "$f") r_threads=$(kv reference_threads "$f")
    row "idle threads after start" "threads" "$(num "$k_threads")" "$(num "$r_threads")" "-" "-" "-" "-" "-" \
        "<=2 x minimal window" "$(verdict "$startup_trouble" "lt '$k_threads' $((2 * ${r_threads:-0} + 1))")"
    k_anon=$(kv kestrova_rss_anon_kb "$f") r_anon=$(kv reference_rss_anon_kb "$f")
    row "idle RssAnon after start" "MB" "$(awk -v kb="$k_anon" 'BEGIN { printf "%.1f", kb / 1024 }')" \
        "$(awk -v kb="$r_anon" 'BEGIN { printf "%.1f", kb / 1024 }')" "-" "-" \
        "$(awk -v k="$k_anon" -v r="$r_anon" 'BEGIN { if (r > 0) printf "%.2f", k / r; else print "-" }')" "-" "-" \
        "<=2 x minimal window" "$(verdict "$startup_trouble" "lt '$k_anon' $((2 * ${r_anon:-0} + 1))")"
fi

if wanted long; then
    echo
    echo "Long run over time (every 10 s): t, RssAnon, the latest timer tick in that second, bytes received"
    grep '^sample ' "$rep" 2>/dev/null | awk '{ for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
        if (int(v["t"]) % 10 == 0 || v["t"] < 1.5) printf "  t=%5.1fs  RssAnon %6.0f MB  late %6.1f ms  received %s\n", v["t"], v["rss_anon_kb"] / 1024, v["late_max_ms"], v["received"] }'
fi
exec >&3 3>&-
cat "$TABLE"
echo
echo "$(grep -c ' MISSED' "$TABLE") of $(grep -cE ' (met|MISSED)' "$TABLE") verdicts MISSED. On a shared or virtual machine figures are noisy: read the ratios' ranges."
