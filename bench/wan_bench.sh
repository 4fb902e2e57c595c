#!/usr/bin/env bash
# Uploading one file over an emulated distant link: a network namespace of this script's own in
# which every TCP packet to or from the upload server's port is held for the one-way delay and
# paced at the rate (../shared/tools/wan-link, iptables NFQUEUE; this kernel has no sch_netem).
# The agent, the reference server and curl all run inside it, on its loopback only.
# Rows: curl's one-shot multipart POST of the whole file; the agent's default wire (HTTP/1.0, one
# connection per block) at 1 MiB and 4 MiB blocks; with "KeepConnection"; and with
# "BlockInFlight" 4 as well. Each round runs curl and every row once, side by side; the figure is
# the best of RUNS (default 5) rounds.
# Usage (root): bench/wan_bench.sh [BUILD_DIR] [SIZE_MIB] [ONE_WAY_MS] [RATE_MBIT]
#   defaults: build 64 20 200, a 40 ms round trip at 200 Mbit/s. ROWS picks rows (see below).
# WAN_LINK (default: ../shared/tools/wan-link beside the repository) is the emulator's folder.
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
SIZE=${2:-64}
DELAY=${3:-20}
RATE=${4:-200}
RUNS=${RUNS:-5}
HERE=$(cd "$(dirname "$0")" && pwd)
WAN_LINK=${WAN_LINK:-$HERE/../../shared/tools/wan-link}
[ "$(id -u)" -eq 0 ] || { echo "needs root: a network namespace and iptables" >&2; exit 1; }
[ -x "$WAN_LINK/up.sh" ] || { echo "no link emulator at $WAN_LINK (set WAN_LINK)" >&2; exit 1; }
. "$HERE/common.sh"
[ -x "$SERVER" ] || { echo "missing $SERVER" >&2; exit 1; }

NS=uawan$$
SERVER_PORT=24001
AGENT_PORT=25001
IN=(ip netns exec "$NS")
SHM=$(mktemp -d /dev/shm/wan-bench-XXXXXX)
finish() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    PIDS=()
    WAN_LINK_DIR="$WORK/link" "$WAN_LINK/down.sh" "$NS" >/dev/null 2>&1 || true
    rm -rf "$SHM"
    cleanup
}
trap finish EXIT

WAN_LINK_DIR="$WORK/link" "$WAN_LINK/up.sh" "$NS" "$SERVER_PORT" "$DELAY" "$RATE" >/dev/null
in_ns_wait_port() {
    for _ in $(seq 1 300); do
        "${IN[@]}" bash -c "exec 3<>/dev/tcp/127.0.0.1/$1" 2>/dev/null && return 0
        sleep 0.05
    done
    echo "nothing listens on port $1 in $NS" >&2
    return 1
}

"${IN[@]}" "$SERVER" --port "$SERVER_PORT" --store "$WORK/store" --discard --quiet \
    --max-body $(( (SIZE + 1) * 1048576 )) >"$WORK/server.out" 2>&1 &
PIDS+=("$!")
in_ns_wait_port "$SERVER_PORT" || { cat "$WORK/server.out" >&2; exit 1; }
URL="http://127.0.0.1:$SERVER_PORT/upload"
rtt=$("${IN[@]}" curl -s -o /dev/null -w '%{time_connect}' "http://127.0.0.1:$SERVER_PORT/_health")

mkdir -p "$WORK/agent"
"${IN[@]}" env TMPDIR="$WORK/agent" XDG_RUNTIME_DIR="$WORK/agent" XDG_STATE_HOME="$WORK/agent" \
    QT_QPA_PLATFORM=offscreen "$AGENT" "port=$AGENT_PORT" >"$WORK/agent/out" 2>"$WORK/agent/err" &
PIDS+=("$!")
in_ns_wait_port "$AGENT_PORT" || { cat "$WORK/agent/err" >&2; exit 1; }

FILE="$SHM/upload.bin"
make_file "$FILE" "$SIZE"

curl_seconds() { curl_block_seconds "$FILE" "$URL" "${IN[@]}" curl; }
agent_seconds() {
    local out
    out=$("${IN[@]}" "$DRIVE" "$AGENT_PORT" post "$FILE" "url=$URL" "$@") || { echo "agent run failed: $out" >&2; exit 1; }
    sed -n 's/^seconds=\([0-9.]*\).*/\1/p' <<<"$out"
}

# name, then agent_drive options; the goals are the ones this row must meet against curl.
declare -A ROW_OPTS=(
    [default-1M]="range=1048576"
    [default-4M]="range=4194304"
    [keep-1M]="range=1048576 keep=1"
    [keep-4M]="range=4194304 keep=1"
    [keep-inflight4-1M]="range=1048576 keep=1 inflight=4"
)
declare -A GOAL=([default-4M]=0.4 [keep-inflight4-1M]=0.8)
ROW_LIST=(${ROWS:-default-1M default-4M keep-1M keep-4M keep-inflight4-1M})

echo "link: ${DELAY} ms each way (connect took ${rtt} s), ${RATE} Mbit/s; file: $SIZE MiB; rounds: $RUNS"
agent_seconds range=1048576 >/dev/null  # warm-up: the agent's first run sets up what later ones reuse
declare -A times=()
curl_times=()
for round in $(seq 1 "$RUNS"); do
    curl_times+=("$(curl_seconds)")
    for row in "${ROW_LIST[@]}"; do
        times[$row]="${times[$row]:-} $(agent_seconds ${ROW_OPTS[$row]})"
    done
    echo "round $round done" >&2
done
curl_best=$(best "${curl_times[@]}")
printf '%-20s %9s %8s %8s %6s %s\n' row seconds MiB/s vs-curl goal met
printf '%-20s %9.3f %8.1f %8s %6s %s\n' curl "$curl_best" "$(awk -v s="$curl_best" -v m="$SIZE" 'BEGIN { print m / s }')" \
    1.00 - -
for row in "${ROW_LIST[@]}"; do
    secs=$(best ${times[$row]})
    r=$(ratio "$curl_best" "$secs")
    goal=${GOAL[$row]:-}
    met=-
    [ -z "$goal" ] || met=$(awk -v r="$r" -v g="$goal" 'BEGIN { print (r >= g) ? "yes" : "NO" }')
    printf '%-20s %9.3f %8.1f %8s %6s %s\n' "$row" "$secs" "$(awk -v s="$secs" -v m="$SIZE" 'BEGIN { print m / s }')" \
        "$r" "${goal:--}" "$met"
done
echo "seconds: the best of $RUNS rounds, curl and every row once per round; vs-curl: curl's time over the row's."
echo "default: HTTP/1.0, a new connection per block, one block at a time: each block pays a handshake (one round"
echo "trip), TCP slow start from a fresh window, and a full round trip for its answer before the next one goes."
