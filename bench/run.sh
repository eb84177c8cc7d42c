#!/usr/bin/env bash
# Runs every benchmark scenario against Kestrova's main window and against
# the references (the C epoll server, socat, iperf3), then prints one table
# with Kestrova's ratio to each reference. Builds nothing: it runs the
# programs in $BUILD/bench (build-bench by default; see README).
#
# Every server runs in its own process on a port the system picks, and the
# load generator in another, each with its own descriptor limit. Only the
# processes started here are stopped, by pid. All traffic stays on 127.0.0.1.
#
# Environment:
#   BUILD=dir          build directory (default build-bench)
#   BENCH_SECONDS=s    length of each timed scenario (default 3)
#   BENCH_PIN_RTT=0    run the round-trip scenarios unpinned (see below)
#   BENCH_KEEP=1       keep the folder of raw outputs
set -uo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build-bench}
BIN=$BUILD/bench
S=${BENCH_SECONDS:-3}
LOADGEN=$BIN/loadgen
REFSERVER=$BIN/refserver
DRIVER=$BIN/kestrova_bench

for program in "$LOADGEN" "$REFSERVER" "$DRIVER"; do
    [ -x "$program" ] || { echo "run.sh: $program is missing; build with -DKESTROVA_BUILD_BENCH=ON first" >&2; exit 2; }
done
for tool in socat iperf3 taskset awk; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is not installed" >&2; exit 2; }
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

# Whether something listens on 127.0.0.1:port (read from /proc, so no
# connection is made: iperf3 -1 serves exactly one client).
listening() {
    local hex
    hex=$(printf '%04X' "$1")
    awk -v port="$hex" 'NR > 1 { split($2, a, ":"); if (a[2] == port && $4 == "0A") found = 1 } END { exit !found }' \
        /proc/net/tcp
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
    local i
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

say() { printf '  %s\n' "$*" >&2; }

# ------------------------------------------------------------- scenarios

echo "Kestrova benchmarks: ${S}s a scenario, descriptor limit $FD_LIMIT, $(nproc) cores" >&2

INGEST=(--mode ingest --clients 1 --chunk 16384 --seconds "$S" --timeout 60)
# Logging keeps every byte: the amount is capped.
INGEST_LOG=(--mode ingest --clients 1 --chunk 16384 --seconds "$S" --mb 1500 --timeout 90)
ECHO=(--mode echo --clients 4 --chunk 65536 --window 262144 --seconds "$S" --timeout 60)
# With 4 MiB unanswered per client the data no longer fits in the caches.
ECHO_WIDE=(--mode echo --clients 4 --chunk 65536 --window 4194304 --seconds "$S" --timeout 60)
RTT=(--mode rtt --msg 64 --seconds "$S" --timeout 60)
IDLE=(--mode rtt --msg 64 --idle 10000 --seconds "$S" --timeout 60)
STORM=(--mode storm --clients 10000 --inflight 256 --timeout 30)
HOLD_CLIENTS=19000
PAST_CLIENTS=1500

# Ingest, logging off.
say "ingest: iperf3"
port=$(free_port)
start_tool iperf3 "$port" iperf3 -s -1 -B 127.0.0.1 -p "$port" &&
    iperf3 -c 127.0.0.1 -p "$port" -t "$S" -J >"$WORK/iperf3.json" 2>"$WORK/iperf3.err"
stop_server
IPERF_MBPS=$(awk '/"sum_received"/ { inside = 1 } inside && /"bits_per_second"/ { gsub(/[^0-9.]/, "", $2); printf "%.1f", $2 / 8e6; exit }' "$WORK/iperf3.json" 2>/dev/null)

say "ingest: C epoll reference"
start_server ref_sink "$REFSERVER" --sink && loadgen "$WORK/lg_ingest_ref" "$LOADGEN" --port "$PORT" "${INGEST[@]}"
stop_server
REF_SINK_RSS=$(kv vmhwm_kb "$SERVER_OUT")

say "ingest: socat"
port=$(free_port)
start_tool socat_sink "$port" socat -u "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork" OPEN:/dev/null &&
    loadgen "$WORK/lg_ingest_socat" "$LOADGEN" --port "$PORT" "${INGEST[@]}"
stop_server

say "ingest: Kestrova, logging off"
start_server k_ingest "$DRIVER" --log off --echo off && mark_start &&
    loadgen "$WORK/lg_ingest_k" "$LOADGEN" --port "$PORT" "${INGEST[@]}"
stop_server
cp "$SERVER_OUT" "$WORK/rep_ingest_k"

# Echo, logging off, every byte checked.
say "echo: C epoll reference"
start_server ref_echo "$REFSERVER" --echo && loadgen "$WORK/lg_echo_ref" "$LOADGEN" --port "$PORT" "${ECHO[@]}"
stop_server
REF_ECHO_RSS=$(kv vmhwm_kb "$SERVER_OUT")

say "echo: socat"
port=$(free_port)
start_tool socat_echo "$port" socat "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork" PIPE &&
    loadgen "$WORK/lg_echo_socat" "$LOADGEN" --port "$PORT" "${ECHO[@]}"
stop_server

say "echo: Kestrova, logging off"
start_server k_echo "$DRIVER" --log off --echo on && mark_start &&
    loadgen "$WORK/lg_echo_k" "$LOADGEN" --port "$PORT" "${ECHO[@]}"
stop_server
cp "$SERVER_OUT" "$WORK/rep_echo_k"

say "echo, 4 MiB window: C epoll reference"
start_server ref_echo_wide "$REFSERVER" --echo && loadgen "$WORK/lg_echo_wide_ref" "$LOADGEN" --port "$PORT" "${ECHO_WIDE[@]}"
stop_server

say "echo, 4 MiB window: Kestrova, logging off"
start_server k_echo_wide "$DRIVER" --log off --echo on && mark_start &&
    loadgen "$WORK/lg_echo_wide_k" "$LOADGEN" --port "$PORT" "${ECHO_WIDE[@]}"
stop_server
cp "$SERVER_OUT" "$WORK/rep_echo_wide_k"

# Ingest with both logs shown.
say "ingest: Kestrova, logging on"
start_server k_ingest_log "$DRIVER" --log on --echo off && mark_start &&
    loadgen "$WORK/lg_ingest_log_k" "$LOADGEN" --port "$PORT" "${INGEST_LOG[@]}"
stop_server
cp "$SERVER_OUT" "$WORK/rep_ingest_log_k"

# 64-byte round trips.
say "round trips: C epoll reference ($PIN_NOTE)"
start_server ref_rtt "${PIN[@]}" "$REFSERVER" --echo && loadgen "$WORK/lg_rtt_ref" "${PIN[@]}" "$LOADGEN" --port "$PORT" "${RTT[@]}"
stop_server

say "round trips: socat ($PIN_NOTE)"
port=$(free_port)
start_tool socat_rtt "$port" "${PIN[@]}" socat "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork" PIPE &&
    loadgen "$WORK/lg_rtt_socat" "${PIN[@]}" "$LOADGEN" --port "$PORT" "${RTT[@]}"
stop_server

say "round trips: Kestrova, logging off ($PIN_NOTE)"
start_server k_rtt "${PIN[@]}" "$DRIVER" --log off --echo on && mark_start &&
    loadgen "$WORK/lg_rtt_k" "${PIN[@]}" "$LOADGEN" --port "$PORT" "${RTT[@]}"
stop_server
cp "$SERVER_OUT" "$WORK/rep_rtt_k"

say "round trips: Kestrova, logging off, window hidden ($PIN_NOTE)"
start_server k_rtt_hidden "${PIN[@]}" "$DRIVER" --log off --echo on --show off && mark_start &&
    loadgen "$WORK/lg_rtt_hidden_k" "${PIN[@]}" "$LOADGEN" --port "$PORT" "${RTT[@]}"
stop_server
cp "$SERVER_OUT" "$WORK/rep_rtt_hidden_k"

say "round trips: Kestrova, logging on ($PIN_NOTE)"
start_server k_rtt_log "${PIN[@]}" "$DRIVER" --log on --echo on && mark_start &&
    loadgen "$WORK/lg_rtt_log_k" "${PIN[@]}" "$LOADGEN" --port "$PORT" "${RTT[@]}"
stop_server
cp "$SERVER_OUT" "$WORK/rep_rtt_log_k"

# 10 000 idle clients and one busy one. socat forks a process per client,
# so it is left out here and in the connect scenarios.
say "idle + busy: C epoll reference ($PIN_NOTE)"
start_server ref_idle "${PIN[@]}" "$REFSERVER" --echo && loadgen "$WORK/lg_idle_ref" "${PIN[@]}" "$LOADGEN" --port "$PORT" "${IDLE[@]}"
stop_server

say "idle + busy: Kestrova, logging off ($PIN_NOTE)"
start_server k_idle "${PIN[@]}" "$DRIVER" --log off --echo on &&
    loadgen_after mode=idle "$WORK/lg_idle_k" "${PIN[@]}" "$LOADGEN" --port "$PORT" "${IDLE[@]}"
stop_server
cp "$SERVER_OUT" "$WORK/rep_idle_k"

# A burst of connects; each counts once the server echoed its first byte.
say "connect storm: C epoll reference"
start_server ref_storm "$REFSERVER" --echo && loadgen "$WORK/lg_storm_ref" "$LOADGEN" --port "$PORT" "${STORM[@]}"
stop_server
REF_STORM_RSS=$(kv vmhwm_kb "$SERVER_OUT")

say "connect storm: Kestrova"
start_server k_storm "$DRIVER" --log off --echo on && mark_start &&
    loadgen "$WORK/lg_storm_k" "$LOADGEN" --port "$PORT" "${STORM[@]}"
stop_server
cp "$SERVER_OUT" "$WORK/rep_storm_k"

# Up to the descriptor limit and past it: one load generator holds
# $HOLD_CLIENTS clients while a second one brings $PAST_CLIENTS more.
say "descriptor limit: Kestrova, $HOLD_CLIENTS held, then $PAST_CLIENTS more"
HOLD_SECONDS=$((S + 3))
if start_server k_limit "$DRIVER" --log off --echo on; then
    mark_start
    "$LOADGEN" --port "$PORT" --mode storm --clients "$HOLD_CLIENTS" --hold "$HOLD_SECONDS" --timeout 60 \
        >"$WORK/lg_hold_k" 2>"$WORK/lg_hold_k.err" &
    hold_pid=$!
    STARTED+=("$hold_pid")
    for i in $(seq 1200); do
        grep -q '^mode=storm' "$WORK/lg_hold_k" && break
        kill -0 "$hold_pid" 2>/dev/null || break
        sleep 0.05
    done
    loadgen "$WORK/lg_past_k" "$LOADGEN" --port "$PORT" --mode storm --clients "$PAST_CLIENTS" --timeout "$S"
    wait "$hold_pid"
    forget "$hold_pid"
fi
stop_server
cp "$SERVER_OUT" "$WORK/rep_limit_k"

# ------------------------------------------------------------- the table

num() { [ -n "$1" ] && echo "$1" || echo "-"; }
ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || a == "-" || b == "-" || b + 0 == 0) print "-"; else printf "%.2f", a / b }'
}
# at_least VALUE LIMIT: "met" or "MISSED"
at_least() {
    awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || a == "-" || b == "" || b == "-") print "n/a"; else if (a + 0 >= b + 0) print "met"; else print "MISSED" }'
}
below() {
    awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || a == "-") print "n/a"; else if (a + 0 < b + 0) print "met"; else print "MISSED" }'
}
late() {
    local f=$1
    [ -s "$f" ] || { echo "-"; return; }
    echo "$(kv lateness_p50_ms "$f")/$(kv lateness_p99_ms "$f")/$(kv lateness_max_ms "$f")"
}
mb() {
    awk -v kb="$1" 'BEGIN { if (kb == "" || kb < 0) print "-"; else printf "%.0f", kb / 1024 }'
}
# Whether the server page counted every byte that was sent.
counted() {
    local sent received
    sent=$(kv bytes "$1")
    received=$(kv received "$2")
    if [ -z "$sent" ] || [ -z "$received" ]; then echo "count ?"; elif [ "$sent" = "$received" ]; then echo "all counted"; else echo "counted $received of $sent"; fi
}
complete() {
    [ "$(kv complete "$1")" = 1 ] && echo "all verified" || echo "INCOMPLETE (see $1.err)"
}

row() {
    printf '%-32s %-12s %10s %10s %6s %10s %6s %10s %6s  %-18s %-9s %-30s %s\n' "$@"
}

k_ingest=$(kv mb_per_s "$WORK/lg_ingest_k")
ref_ingest=$(kv mb_per_s "$WORK/lg_ingest_ref")
socat_ingest=$(kv mb_per_s "$WORK/lg_ingest_socat")
k_echo=$(kv mb_per_s "$WORK/lg_echo_k")
ref_echo=$(kv mb_per_s "$WORK/lg_echo_ref")
socat_echo=$(kv mb_per_s "$WORK/lg_echo_socat")
k_ingest_log=$(kv mb_per_s "$WORK/lg_ingest_log_k")
k_rtt=$(kv rtt_per_s "$WORK/lg_rtt_k")
k_rtt_log=$(kv rtt_per_s "$WORK/lg_rtt_log_k")
ref_rtt=$(kv rtt_per_s "$WORK/lg_rtt_ref")
socat_rtt=$(kv rtt_per_s "$WORK/lg_rtt_socat")
k_idle=$(kv rtt_per_s "$WORK/lg_idle_k")
ref_idle=$(kv rtt_per_s "$WORK/lg_idle_ref")
k_storm=$(kv accepts_per_s "$WORK/lg_storm_k")
ref_storm=$(kv accepts_per_s "$WORK/lg_storm_ref")

ingest_ratio=$(ratio "$k_ingest" "$IPERF_MBPS")
echo_ratio=$(ratio "$k_echo" "$ref_echo")
storm_ratio=$(ratio "$k_storm" "$ref_storm")
log_p99=$(kv lateness_p99_ms "$WORK/rep_ingest_log_k")

log_rss=$(kv vmhwm_kb "$WORK/rep_ingest_log_k")
log_rss_start=$(kv vmrss_start_kb "$WORK/rep_ingest_log_k")
log_received=$(kv received "$WORK/rep_ingest_log_k")
per_byte=$(awk -v hwm="$log_rss" -v start="$log_rss_start" -v n="$log_received" \
    'BEGIN { if (hwm == "" || start == "" || n == "" || n + 0 == 0) print "-"; else printf "%.2f", (hwm - start) * 1024 / n }')

hold_accepted=$(kv accepted "$WORK/lg_hold_k")
hold_dropped=$(kv dropped "$WORK/lg_hold_k")
past_accepted=$(kv accepted "$WORK/lg_past_k")
past_closed=$(kv closed "$WORK/lg_past_k")
past_unanswered=$(kv unanswered "$WORK/lg_past_k")
limit_warning=$(grep -m1 '^warning: .*descriptor' "$WORK/rep_limit_k" 2>/dev/null | sed 's/^warning: //')
[ -n "$limit_warning" ] || limit_warning=$(grep -m1 -E '^(warning|message_box): ' "$WORK/rep_limit_k" 2>/dev/null)
held_total=$(awk -v a="$hold_accepted" -v b="$past_accepted" 'BEGIN { printf "%d", a + b }')

echo
echo "Kestrova against references measured in the same run (MB = 10^6 bytes; late = GUI timer lateness in ms, p50/p99/max)"
row "scenario" "metric" "Kestrova" "C epoll" "K/C" "socat" "K/soc" "iperf3" "K/ip3" "late ms" "RSS MB" "target" "result"
row "ingest, logging off" "MB/s" "$(num "$k_ingest")" "$(num "$ref_ingest")" "$(ratio "$k_ingest" "$ref_ingest")" \
    "$(num "$socat_ingest")" "$(ratio "$k_ingest" "$socat_ingest")" "$(num "$IPERF_MBPS")" "$ingest_ratio" \
    "$(late "$WORK/rep_ingest_k")" "$(mb "$(kv vmhwm_kb "$WORK/rep_ingest_k")")/$(mb "$REF_SINK_RSS")" \
    ">= 0.5 x iperf3" "$(at_least "$ingest_ratio" 0.5); $(counted "$WORK/lg_ingest_k" "$WORK/rep_ingest_k")"
row "echo, logging off, 4 clients" "MB/s" "$(num "$k_echo")" "$(num "$ref_echo")" "$echo_ratio" \
    "$(num "$socat_echo")" "$(ratio "$k_echo" "$socat_echo")" "-" "-" \
    "$(late "$WORK/rep_echo_k")" "$(mb "$(kv vmhwm_kb "$WORK/rep_echo_k")")/$(mb "$REF_ECHO_RSS")" \
    ">= 0.8 x C epoll" "$(at_least "$echo_ratio" 0.8); $(complete "$WORK/lg_echo_k")"
k_echo_wide=$(kv mb_per_s "$WORK/lg_echo_wide_k")
ref_echo_wide=$(kv mb_per_s "$WORK/lg_echo_wide_ref")
row "echo, log off, 4 MiB window" "MB/s" "$(num "$k_echo_wide")" "$(num "$ref_echo_wide")" "$(ratio "$k_echo_wide" "$ref_echo_wide")" \
    "-" "-" "-" "-" \
    "$(late "$WORK/rep_echo_wide_k")" "$(mb "$(kv vmhwm_kb "$WORK/rep_echo_wide_k")")" "report" "$(complete "$WORK/lg_echo_wide_k")"
row "ingest, logging on" "MB/s" "$(num "$k_ingest_log")" "$(num "$ref_ingest")" "$(ratio "$k_ingest_log" "$ref_ingest")" \
    "$(num "$socat_ingest")" "$(ratio "$k_ingest_log" "$socat_ingest")" "$(num "$IPERF_MBPS")" "$(ratio "$k_ingest_log" "$IPERF_MBPS")" \
    "$(late "$WORK/rep_ingest_log_k")" "$(mb "$log_rss")/$(mb "$REF_SINK_RSS")" \
    ">= 250 MB/s, late p99 < 50" "$(at_least "$k_ingest_log" 250) / $(below "$log_p99" 50); $(counted "$WORK/lg_ingest_log_k" "$WORK/rep_ingest_log_k")"
row "memory, logging on" "B/logged B" "$per_byte" "-" "-" "-" "-" "-" "-" "-" \
    "$(mb "$log_rss_start")->$(mb "$log_rss")" "report" "$(num "$log_received") bytes held in the logs"
row "64 B round trips, logging off" "trips/s" "$(num "$k_rtt")" "$(num "$ref_rtt")" "$(ratio "$k_rtt" "$ref_rtt")" \
    "$(num "$socat_rtt")" "$(ratio "$k_rtt" "$socat_rtt")" "-" "-" \
    "$(late "$WORK/rep_rtt_k")" "$(mb "$(kv vmhwm_kb "$WORK/rep_rtt_k")")" "report" "$PIN_NOTE"
k_rtt_hidden=$(kv rtt_per_s "$WORK/lg_rtt_hidden_k")
row "  same, window hidden" "trips/s" "$(num "$k_rtt_hidden")" "$(num "$ref_rtt")" "$(ratio "$k_rtt_hidden" "$ref_rtt")" \
    "$(num "$socat_rtt")" "$(ratio "$k_rtt_hidden" "$socat_rtt")" "-" "-" \
    "$(late "$WORK/rep_rtt_hidden_k")" "$(mb "$(kv vmhwm_kb "$WORK/rep_rtt_hidden_k")")" "report" \
    "shown, the window paints $(ratio "$(kv paint_events "$WORK/rep_rtt_k")" "$(kv round_trips "$WORK/lg_rtt_k")") times a trip"
row "64 B round trips, logging on" "trips/s" "$(num "$k_rtt_log")" "$(num "$ref_rtt")" "$(ratio "$k_rtt_log" "$ref_rtt")" \
    "$(num "$socat_rtt")" "$(ratio "$k_rtt_log" "$socat_rtt")" "-" "-" \
    "$(late "$WORK/rep_rtt_log_k")" "$(mb "$(kv vmhwm_kb "$WORK/rep_rtt_log_k")")" ">= 20000/s" "$(at_least "$k_rtt_log" 20000); $PIN_NOTE"
row "10000 idle + 1 busy, log off" "trips/s" "$(num "$k_idle")" "$(num "$ref_idle")" "$(ratio "$k_idle" "$ref_idle")" \
    "-" "-" "-" "-" \
    "$(late "$WORK/rep_idle_k")" "$(mb "$(kv vmhwm_kb "$WORK/rep_idle_k")")" ">= 20000/s" \
    "$(at_least "$k_idle" 20000); idle held $(num "$(kv idle_held "$WORK/lg_idle_k")")/10000"
row "burst of 10000 connects" "accepts/s" "$(num "$k_storm")" "$(num "$ref_storm")" "$storm_ratio" \
    "-" "-" "-" "-" \
    "$(late "$WORK/rep_storm_k")" "$(mb "$(kv vmhwm_kb "$WORK/rep_storm_k")")/$(mb "$REF_STORM_RSS")" ">= 0.5 x C epoll" \
    "$(at_least "$storm_ratio" 0.5); held $(num "$(kv held "$WORK/lg_storm_k")")"
row "clients held at once" "clients" "$(num "$hold_accepted")" "-" "-" "-" "-" "-" "-" \
    "$(late "$WORK/rep_limit_k")" "$(mb "$(kv vmhwm_kb "$WORK/rep_limit_k")")" ">= $HOLD_CLIENTS (fd limit $FD_LIMIT)" \
    "$(at_least "$hold_accepted" "$HOLD_CLIENTS"); dropped while held: $(num "$hold_dropped")"
row "past the descriptor limit" "clients" "$(num "$past_accepted")" "-" "-" "-" "-" "-" "-" "-" "-" \
    "clear error past the limit" \
    "$held_total held in all; $(num "$past_closed") closed, $(num "$past_unanswered") unanswered; ${limit_warning:-NO ERROR SEEN}"
