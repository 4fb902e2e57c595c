#!/usr/bin/env bash
# Uploading through the agent ("post_file" to the reference server on loopback, command to
# "post_complete") against curl posting the same file as one multipart request to the same
# server; then with AES-CBC and with gzip; and the agent's peak memory per file size.
# Usage: bench/upload_bench.sh [BUILD_DIR] [SIZES_MIB...]   (defaults: build, 1024 4095)
# The server takes request bodies up to 4 GiB, so curl's single request caps the size just below.
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
shift || true
SIZES=("$@")
[ ${#SIZES[@]} -gt 0 ] || SIZES=(1024 4095)
. "$(dirname "$0")/common.sh"
[ -x "$SERVER" ] || { echo "missing $SERVER" >&2; exit 1; }

# The server checks every block but keeps nothing, so the disk does not set the pace; it must
# take curl's single request of the whole file.
SERVER_PORT=$(free_port)
MAX_BODY=$(( (${SIZES[-1]} + 1) * 1048576 ))
[ "$MAX_BODY" -le $(( 4 << 30 )) ] || MAX_BODY=$(( 4 << 30 ))
"$SERVER" --port "$SERVER_PORT" --store "$WORK/store" --discard --quiet --max-body "$MAX_BODY" \
    >"$WORK/server.out" 2>&1 &
PIDS+=("$!")
wait_port "$SERVER_PORT" || { cat "$WORK/server.out" >&2; exit 1; }
URL="http://127.0.0.1:$SERVER_PORT/upload"

curl_post() {
    local file=$1 bytes
    bytes=$(stat -c %s "$file")
    curl -sS -o "$WORK/curl.answer" -w '%{http_code} %{time_total}\n' -H 'Expect:' \
        -H "id: curl$RANDOM" -H 'blockOffset: 0' -H "blockSize: $bytes" -H 'blockIndex: 1' -H 'blockCount: 1' \
        -F "file=@$file;filename=block;type=application/octet-stream" "$URL"
}

for size in "${SIZES[@]}"; do
    FILE="$WORK/upload-$size.bin"
    make_file "$FILE" "$size"
    cat "$FILE" >/dev/null
    start_agent
    sleep 0.5
    idle=$(peak_mib "$AGENT_PID")

    plain=$(drive post "$FILE" "url=$URL")
    peak_plain=$(peak_mib "$AGENT_PID")
    read -r code curl_t < <(curl_post "$FILE")
    [ "$code" = 200 ] || { echo "curl got status $code: $(cat "$WORK/curl.answer")" >&2; exit 1; }
    aes=$(drive post "$FILE" "url=$URL" encrypt=aes-cbc)
    gz=$(drive post "$FILE" "url=$URL" compress=gzip)
    peak_all=$(peak_mib "$AGENT_PID")
    stop_agent
    rm -f "$FILE"

    mib_s() { awk -v s="$1" -v m="$size" 'BEGIN { printf "%.0f", m / s }'; }
    echo "file: $size MiB, 1 MiB blocks, seconds (MiB/s)"
    printf '  agent plain   %8.3f (%s)   curl one request %8.3f (%s)   agent/curl throughput %s (goal >= 0.80)\n' \
        "$plain" "$(mib_s "$plain")" "$curl_t" "$(mib_s "$curl_t")" "$(ratio "$curl_t" "$plain")"
    printf '  agent AES-CBC %8.3f (%s)   vs plain %s\n' "$aes" "$(mib_s "$aes")" "$(ratio "$plain" "$aes")"
    printf '  agent gzip    %8.3f (%s)   vs plain %s (random bytes: nothing to gain)\n' "$gz" "$(mib_s "$gz")" \
        "$(ratio "$plain" "$gz")"
    echo "  agent peak memory (VmHWM): plain $peak_plain MiB, all three runs $peak_all MiB, idle $idle MiB (goal < 64, equal for every size)"
done
