#!/usr/bin/env bash
# Uploading one file over HTTPS through a TLS terminator from Debian (haproxy) in front of the
# reference server, all on loopback: curl's one-shot multipart POST through the terminator
# against the agent's default wire (HTTP/1.0, a TLS connection per block, resumed sessions) and
# with "KeepConnection" (one TLS connection for the run), at 1 MiB and 4 MiB blocks. Each round
# runs curl and every row once, side by side; the figure is the best of RUNS (default 5) rounds.
# Usage: bench/tls_bench.sh [BUILD_DIR] [SIZE_MIB]   (defaults: build 256; needs haproxy and
# openssl: scripts/deps.sh --bench installs them). ROWS picks rows.
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
SIZE=${2:-256}
RUNS=${RUNS:-5}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/common.sh"
[ -x "$SERVER" ] || { echo "missing $SERVER" >&2; exit 1; }
for tool in haproxy openssl; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps.sh --bench)" >&2; exit 1; }
done

SHM=$(mktemp -d /dev/shm/tls-bench-XXXXXX)
finish() { rm -rf "$SHM"; cleanup; }
trap finish EXIT

SERVER_PORT=$(free_port)
"$SERVER" --port "$SERVER_PORT" --store "$WORK/store" --discard --quiet --max-body $(( (SIZE + 1) * 1048576 )) \
    >"$WORK/server.out" 2>&1 &
PIDS+=("$!")
wait_port "$SERVER_PORT" || { cat "$WORK/server.out" >&2; exit 1; }

# A throw-away certificate for 127.0.0.1; the agent runs with tls-insecure, curl with -k.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout "$WORK/key.pem" \
    -out "$WORK/cert.pem" >/dev/null 2>&1
cat "$WORK/cert.pem" "$WORK/key.pem" >"$WORK/both.pem"
TLS_PORT=$(free_port)
cat >"$WORK/haproxy.cfg" <<CFG
global
    maxconn 1000
    tune.ssl.default-dh-param 2048
defaults
    mode http
    timeout connect 5s
    timeout client 60s
    timeout server 60s
    option http-keep-alive
frontend tls
    bind 127.0.0.1:$TLS_PORT ssl crt $WORK/both.pem
    default_backend upload
backend upload
    server up 127.0.0.1:$SERVER_PORT
CFG
haproxy -W -db -f "$WORK/haproxy.cfg" >"$WORK/haproxy.out" 2>&1 &
PIDS+=("$!")
wait_port "$TLS_PORT" || { cat "$WORK/haproxy.out" >&2; exit 1; }
URL="https://127.0.0.1:$TLS_PORT/upload"

AGENT_PORT=$(free_port)
mkdir -p "$WORK/agent"
TMPDIR="$WORK/agent" XDG_RUNTIME_DIR="$WORK/agent" XDG_STATE_HOME="$WORK/agent" QT_QPA_PLATFORM=offscreen \
    "$AGENT" "port=$AGENT_PORT" tls-insecure >"$WORK/agent/out" 2>"$WORK/agent/err" &
AGENT_PID=$!
PIDS+=("$AGENT_PID")
wait_port "$AGENT_PORT" || { cat "$WORK/agent/err" >&2; exit 1; }

FILE="$SHM/upload.bin"
make_file "$FILE" "$SIZE"

curl_seconds() { curl_block_seconds "$FILE" "$URL" curl -k; }
TICKS=$(getconf CLK_TCK)
cpu_seconds() { awk -v hz="$TICKS" '{ printf "%.3f", ($14 + $15) / hz }' "/proc/$1/stat"; }

declare -A ROW_OPTS=(
    [default-1M]="range=1048576"
    [keep-1M]="range=1048576 keep=1"
    [default-4M]="range=4194304"
    [keep-4M]="range=4194304 keep=1"
)
declare -A GOAL=([keep-1M]=0.8 [keep-4M]=0.8)
ROW_LIST=(${ROWS:-default-1M keep-1M default-4M keep-4M})

echo "HTTPS through haproxy $(haproxy -v | sed -n 's/^HAProxy version \([^ ]*\).*/\1/p') on loopback; file: $SIZE MiB; rounds: $RUNS"
drive post "$FILE" "url=$URL" range=1048576 >/dev/null  # warm-up
declare -A times=() cpu=()
curl_times=()
for round in $(seq 1 "$RUNS"); do
    curl_times+=("$(curl_seconds)")
    for row in "${ROW_LIST[@]}"; do
        c0=$(cpu_seconds "$AGENT_PID")
        times[$row]="${times[$row]:-} $(drive post "$FILE" "url=$URL" ${ROW_OPTS[$row]})"
        c1=$(cpu_seconds "$AGENT_PID")
        cpu[$row]=$(awk -v a="${cpu[$row]:-0}" -v b="$c0" -v c="$c1" 'BEGIN { printf "%.3f", a + c - b }')
    done
    echo "round $round done" >&2
done
curl_best=$(best "${curl_times[@]}")
printf '%-12s %9s %8s %8s %10s %6s %s\n' row seconds MiB/s vs-curl "CPU s/GiB" goal met
printf '%-12s %9.3f %8.0f %8s %10s %6s %s\n' curl "$curl_best" \
    "$(awk -v s="$curl_best" -v m="$SIZE" 'BEGIN { print m / s }')" 1.00 - - -
for row in "${ROW_LIST[@]}"; do
    secs=$(best ${times[$row]})
    r=$(ratio "$curl_best" "$secs")
    goal=${GOAL[$row]:-}
    met=-
    [ -z "$goal" ] || met=$(awk -v r="$r" -v g="$goal" 'BEGIN { print (r >= g) ? "yes" : "NO" }')
    printf '%-12s %9.3f %8.0f %8s %10s %6s %s\n' "$row" "$secs" "$(awk -v s="$secs" -v m="$SIZE" 'BEGIN { print m / s }')" \
        "$r" "$(awk -v c="${cpu[$row]}" -v m="$SIZE" -v n="$RUNS" 'BEGIN { printf "%.2f", c * 1024 / m / n }')" \
        "${goal:--}" "$met"
done
echo "seconds: the best of $RUNS rounds, curl and every row once per round; vs-curl: curl's time over the row's;"
echo "CPU s/GiB: the agent's user+system time per GiB over the row's uploads."
