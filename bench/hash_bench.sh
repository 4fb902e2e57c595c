#!/usr/bin/env bash
# Hashing through the agent ("check_file", command to "md5_complete") against coreutils on one
# file read from the page cache, and the agent's peak memory.
# Usage: bench/hash_bench.sh [BUILD_DIR] [SIZE_MIB]   (defaults: build, 1024)
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
SIZE_MIB=${2:-1024}
. "$(dirname "$0")/common.sh"

FILE="$WORK/hash.bin"
make_file "$FILE" "$SIZE_MIB"
cat "$FILE" >/dev/null  # every contender reads from the page cache
start_agent
sleep 0.5
idle=$(peak_mib "$AGENT_PID")

runs=3
agent_md5=() ; agent_sha1=() ; agent_crc=() ; md5sum_t=() ; sha1sum_t=()
for _ in $(seq $runs); do
    agent_md5+=("$(drive check "$FILE" type=md5)")
    md5sum_t+=("$(seconds_of md5sum "$FILE")")
    agent_sha1+=("$(drive check "$FILE" type=sha1)")
    sha1sum_t+=("$(seconds_of sha1sum "$FILE")")
    agent_crc+=("$(drive check "$FILE" type=crc)")
done
a_md5=$(best "${agent_md5[@]}"); c_md5=$(best "${md5sum_t[@]}")
a_sha1=$(best "${agent_sha1[@]}"); c_sha1=$(best "${sha1sum_t[@]}")
a_crc=$(best "${agent_crc[@]}")
mib_s() { awk -v s="$1" -v m="$SIZE_MIB" 'BEGIN { printf "%.0f", m / s }'; }

echo "file: $SIZE_MIB MiB, best of $runs runs, seconds (MiB/s)"
printf 'agent MD5    %7.3f (%s)   md5sum  %7.3f (%s)   agent/md5sum throughput %s (goal >= 1.0)\n' \
    "$a_md5" "$(mib_s "$a_md5")" "$c_md5" "$(mib_s "$c_md5")" "$(ratio "$c_md5" "$a_md5")"
printf 'agent SHA-1  %7.3f (%s)   sha1sum %7.3f (%s)   agent/sha1sum throughput %s (goal >= 0.90)\n' \
    "$a_sha1" "$(mib_s "$a_sha1")" "$c_sha1" "$(mib_s "$c_sha1")" "$(ratio "$c_sha1" "$a_sha1")"
printf 'agent CRC-32 %7.3f (%s)   agent MD5 %7.3f           CRC-32/MD5 throughput %s (goal >= 3)\n' \
    "$a_crc" "$(mib_s "$a_crc")" "$a_md5" "$(ratio "$a_md5" "$a_crc")"
echo "agent peak memory (VmHWM): $(peak_mib "$AGENT_PID") MiB (must not grow with the file size); idle agent $idle MiB"
stop_agent
