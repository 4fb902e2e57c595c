#!/usr/bin/env bash
# Uploading one file through the agent ("post_file" to the reference server on loopback, command
# to "post_complete") with 256 KiB, 1 MiB and 4 MiB blocks, plain, AES-CBC, SM4-CBC and gzip,
# against curl posting the same file as one multipart request to the same server, and against
# OpenSSL's own cipher speed (openssl speed -evp) at the block size. Per run: the agent's CPU
# seconds per GiB and its peak memory (a fresh agent for every run).
# Usage: bench/upload_bench.sh [BUILD_DIR] [SIZE_MIB]   (defaults: build, 256)
# BLOCKS and MODES (space-separated) pick a part of the table, e.g. MODES="plain aes-cbc" BLOCKS=1048576.
# Each agent run is the best of RUNS (default 3) uploads by one agent, as curl's is the best of 3:
# on a shared machine one upload's time swings by a fifth either way.
# The file lives in /dev/shm and the server checks every block but keeps nothing, so no disk
# sets the pace.
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
SIZE=${2:-256}
RUNS=${RUNS:-3}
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

curl_post() {
    curl -sS -o "$WORK/curl.answer" -w '%{http_code} %{time_total}\n' -H 'Expect:' \
        -H "id: curl$RANDOM" -H 'blockOffset: 0' -H "blockSize: $(stat -c %s "$FILE")" -H 'blockIndex: 1' \
        -H 'blockCount: 1' -F "file=@$FILE;filename=block;type=application/octet-stream" "$URL"
}
curl_times=()
for _ in 1 2 3; do
    read -r code t < <(curl_post)
    [ "$code" = 200 ] || { echo "curl got status $code: $(cat "$WORK/curl.answer")" >&2; exit 1; }
    curl_times+=("$t")
done
curl_best=$(best "${curl_times[@]}")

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

echo "file: $SIZE MiB of random bytes in /dev/shm; curl one request: $curl_best s ($(mib_s "$curl_best") MiB/s, best of 3)"
printf '%-8s %-8s %8s %7s %8s %11s %10s %9s %9s %8s\n' block mode seconds MiB/s vs-curl "ref MiB/s" "CPU s/GiB" \
    "idle MiB" "peak MiB" "+blocks"
for block in ${BLOCKS:-262144 1048576 4194304}; do
    label="$(( block / 1024 )) KiB"
    [ "$block" -lt 1048576 ] || label="$(( block / 1048576 )) MiB"
    for mode in ${MODES:-plain aes-cbc sm4-cbc gzip}; do
        case "$mode" in
            plain) opts=(); ref="-" ;;
            aes-cbc) opts=(encrypt=aes-cbc); ref=$(openssl_mib_s aes-128-cbc "$block") ;;
            sm4-cbc) opts=(encrypt=sm4); ref=$(openssl_mib_s sm4-cbc "$block") ;;
            gzip) opts=(compress=gzip); ref="$gzip_ref" ;;
        esac
        start_agent
        # One small upload first: what the first run of any size sets up once (threads, their
        # allocator arenas, libcurl's state) belongs to the agent at rest, not to the blocks.
        drive post "$SMALL" "url=$URL" "range=$block" "${opts[@]}" >/dev/null
        cpu0=$(cpu_seconds "$AGENT_PID")
        # The first run also takes the agent's idle memory and its peak. Later runs only time:
        # each run takes its block buffers afresh, and the allocator may hand them out of
        # another thread's arena while the last run's stay cached, which says nothing of one
        # upload's needs.
        out=$("$DRIVE" "$AGENT_PORT" post "$FILE" "url=$URL" "range=$block" "${opts[@]}" "peak=$AGENT_PID") ||
            { echo "agent run failed: $out" >&2; exit 1; }
        peak=$(peak_mib "$AGENT_PID")
        times=("$(sed -n 's/^seconds=\([0-9.]*\).*/\1/p' <<<"$out")")
        idle=$(sed -n 's/.*idle_kib=\([0-9]*\).*/\1/p' <<<"$out" | awk '{ printf "%.1f", $1 / 1024 }')
        for _ in $(seq 2 "$RUNS"); do
            times+=("$(drive post "$FILE" "url=$URL" "range=$block" "${opts[@]}")")
        done
        secs=$(best "${times[@]}")
        cpu1=$(cpu_seconds "$AGENT_PID")
        stop_agent
        printf '%-8s %-8s %8.3f %7s %8s %11s %10s %9s %9s %8s\n' "$label" "$mode" "$secs" "$(mib_s "$secs")" \
            "$(ratio "$curl_best" "$secs")" "$ref" \
            "$(awk -v a="$cpu0" -v b="$cpu1" -v m="$SIZE" -v n="$RUNS" 'BEGIN { printf "%.2f", (b - a) * 1024 / m / n }')" \
            "$idle" "$peak" "$(awk -v i="$idle" -v p="$peak" -v b="$block" 'BEGIN { printf "%.1f", (p - i) * 1048576 / b }')"
    done
done
echo "seconds: the best of $RUNS uploads by one agent; vs-curl: the agent's throughput over curl's (goal >= 0.95"
echo "plain at 1 MiB); ref: openssl speed -evp for the cipher at the block size, gzip -6 on 64 MiB of the file"
echo "for gzip; CPU s/GiB: the agent's user+system time per GiB uploaded, over all its uploads; idle: the"
echo "agent's VmRSS once the session is configured, after a warm-up upload of 1 MiB; peak: its VmHWM from then"
echo "to the end of the first upload (a fresh agent each row); +blocks: (peak - idle) in blocks (goal <= 4)."
