#!/usr/bin/env bash
# Uploading one file through the agent ("post_file" to the reference server on loopback, command
# to "post_complete") with 256 KiB, 1 MiB and 4 MiB blocks, plain, AES-CBC, SM4-CBC and gzip,
# against curl posting the same file as one multipart request to the same server, and against
# OpenSSL's own cipher speed (openssl speed -evp) at the block size. Per row: the agent's CPU
# seconds per GiB and its peak memory (a fresh agent for the memory of every row).
# Usage: bench/upload_bench.sh [BUILD_DIR] [SIZE_MIB]   (defaults: build, 256)
# BLOCKS and MODES (space-separated) pick a part of the table, e.g. MODES="plain aes-cbc" BLOCKS=1048576.
# Times are the best of RUNS (default 5) rounds per block size; a round is one curl upload and
# one agent upload per mode. On a shared machine one upload's time swings by a fifth either way
# and the machine's load drifts over minutes: ratios of uploads made in the same rounds hold
# still where ratios of rows made minutes apart did not.
# The file lives in /dev/shm and the server checks every block but keeps nothing, so no disk
# sets the pace.
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
SIZE=${2:-256}
RUNS=${RUNS:-5}
. "$(dirname "$0")/common.sh"
[ -x "$SERVER" ] || { echo "missing $SERVER" >&2; exit 1; }
command -v openssl >/dev/null || { echo "missing openssl" >&2; exit 1; }

SHM=$(mktemp -d /dev/shm/upload-bench-XXXXXX)
cleanup_shm() { rm -rf "$SHM"; cleanup; }
trap cleanup_shm EXIT

SERVER_PORT=$(free_port)
"$SERVER" --port "$SERVER_PORT" --store "$WORK/store" --discard --quiet --max-body $(( (SIZE + 1) * 1048576 )) \
    >"$WORK/server.out" 2>&1 &
PIDS+=("$!")
wait_port "$SERVER_PORT" || { cat "$WORK/server.out" >&2; exit 1; }
URL="http://127.0.0.1:$SERVER_PORT/upload"

FILE="$SHM/upload.bin"
make_file "$FILE" "$SIZE"
SMALL="$SHM/warm-up.bin"
make_file "$SMALL" 1

curl_seconds() { curl_block_seconds "$FILE" "$URL" curl; }

TICKS=$(getconf CLK_TCK)
cpu_seconds() { awk -v hz="$TICKS" '{ printf "%.3f", ($14 + $15) / hz }' "/proc/$1/stat"; }
mib_s() { awk -v s="$1" -v m="$SIZE" 'BEGIN { printf "%.0f", m / s }'; }
# OpenSSL's EVP throughput for one cipher at one block size, in MiB/s.
openssl_mib_s() {
    openssl speed -evp "$1" -bytes "$2" -seconds 1 2>/dev/null |
        awk 'END { v = $NF; sub(/k$/, "", v); printf "%.0f", v * 1000 / 1048576 }'
}
# gzip -6 on the first 64 MiB of the file, in MiB/s: what one core can deflate these bytes at.
gzip_t=$(seconds_of sh -c "head -c $(( 64 << 20 )) '$FILE' | gzip -6")
gzip_ref=$(awk -v s="$gzip_t" 'BEGIN { printf "%.0f", 64 / s }')

mode_opts() {
    case "$1" in
        plain) opts=() ;;
        aes-cbc) opts=(encrypt=aes-cbc) ;;
        sm4-cbc) opts=(encrypt=sm4) ;;
        gzip) opts=(compress=gzip) ;;
        *) echo "unknown mode $1" >&2; exit 1 ;;
    esac
}
mode_ref() {
    case "$1" in
        plain) echo "-" ;;
        aes-cbc) openssl_mib_s aes-128-cbc "$2" ;;
        sm4-cbc) openssl_mib_s sm4-cbc "$2" ;;
        gzip) echo "$gzip_ref" ;;
    esac
}

echo "file: $SIZE MiB of random bytes in /dev/shm; rounds per block size: $RUNS"
printf '%-8s %-8s %8s %7s %8s %9s %10s %10s %9s %9s %8s\n' block mode seconds MiB/s vs-curl vs-plain "ref MiB/s" \
    "CPU s/GiB" "idle MiB" "peak MiB" "+blocks"
MODE_LIST=(${MODES:-plain aes-cbc sm4-cbc gzip})
for block in ${BLOCKS:-262144 1048576 4194304}; do
    label="$(( block / 1024 )) KiB"
    [ "$block" -lt 1048576 ] || label="$(( block / 1048576 )) MiB"
    declare -A idle=() peak=() times=() cpu=()
    # Memory: a fresh agent per mode, over its first upload. One small upload first: what the
    # first run of any size sets up once (threads, their allocator arenas, libcurl's state)
    # belongs to the agent at rest, not to the blocks. Only the first upload counts: later ones
    # take their block buffers afresh, and the allocator may hand them out of another thread's
    # arena while the last run's stay cached, which says nothing of one upload's needs.
    for mode in "${MODE_LIST[@]}"; do
        mode_opts "$mode"
        start_agent
        drive post "$SMALL" "url=$URL" "range=$block" "${opts[@]}" >/dev/null
        out=$("$DRIVE" "$AGENT_PORT" post "$FILE" "url=$URL" "range=$block" "${opts[@]}" "peak=$AGENT_PID") ||
            { echo "agent run failed: $out" >&2; exit 1; }
        peak[$mode]=$(peak_mib "$AGENT_PID")
        idle[$mode]=$(sed -n 's/.*idle_kib=\([0-9]*\).*/\1/p' <<<"$out" | awk '{ printf "%.1f", $1 / 1024 }')
        stop_agent
    done
    # Speed: one agent, rounds of one curl upload and one upload per mode, so that every ratio
    # compares uploads made seconds apart, whatever else the machine does meanwhile.
    start_agent
    for mode in "${MODE_LIST[@]}"; do
        mode_opts "$mode"
        drive post "$SMALL" "url=$URL" "range=$block" "${opts[@]}" >/dev/null
    done
    curl_times=()
    for _ in $(seq 1 "$RUNS"); do
        curl_times+=("$(curl_seconds)")
        for mode in "${MODE_LIST[@]}"; do
            mode_opts "$mode"
            c0=$(cpu_seconds "$AGENT_PID")
            t=$(drive post "$FILE" "url=$URL" "range=$block" "${opts[@]}")
            c1=$(cpu_seconds "$AGENT_PID")
            times[$mode]="${times[$mode]:-} $t"
            cpu[$mode]=$(awk -v a="${cpu[$mode]:-0}" -v b="$c0" -v c="$c1" 'BEGIN { printf "%.3f", a + c - b }')
        done
    done
    stop_agent
    curl_best=$(best "${curl_times[@]}")
    plain_best=""
    [ -z "${times[plain]:-}" ] || plain_best=$(best ${times[plain]})
    printf '%-8s %-8s %8.3f %7s %8s %9s %10s %10s %9s %9s %8s\n' "$label" curl "$curl_best" "$(mib_s "$curl_best")" \
        1.00 - - - - - -
    for mode in "${MODE_LIST[@]}"; do
        secs=$(best ${times[$mode]})
        vs_plain="-"
        [ "$mode" = plain ] || [ -z "$plain_best" ] || vs_plain=$(ratio "$plain_best" "$secs")
        printf '%-8s %-8s %8.3f %7s %8s %9s %10s %10s %9s %9s %8s\n' "$label" "$mode" "$secs" "$(mib_s "$secs")" \
            "$(ratio "$curl_best" "$secs")" "$vs_plain" "$(mode_ref "$mode" "$block")" \
            "$(awk -v c="${cpu[$mode]}" -v m="$SIZE" -v n="$RUNS" 'BEGIN { printf "%.2f", c * 1024 / m / n }')" \
            "${idle[$mode]}" "${peak[$mode]}" \
            "$(awk -v i="${idle[$mode]}" -v p="${peak[$mode]}" -v b="$block" 'BEGIN { printf "%.1f", (p - i) * 1048576 / b }')"
    done
    unset idle peak times cpu
done
echo "curl: the whole file as one multipart request; seconds: the best of $RUNS, each mode's uploads by one agent"
echo "in rounds with curl's; vs-curl: the throughput over curl's in the same rounds (goal >= 0.95 plain at 1 MiB);"
echo "vs-plain: over plain's in the same rounds (goal >= 0.75 for aes-cbc); ref: openssl speed -evp for the"
echo "cipher at the block size, gzip -6 on 64 MiB of the file for gzip; CPU s/GiB: the agent's user+system time"
echo "per GiB uploaded, over the mode's timed uploads; idle: the agent's VmRSS once the session is configured,"
echo "after a warm-up upload of 1 MiB; peak: its VmHWM from then to the end of its first upload (a fresh agent"
echo "each row); +blocks: (peak - idle) in blocks (goal <= 4)."
