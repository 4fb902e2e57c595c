#!/usr/bin/env bash
# Uploading folder trees through the agent ("post_folder" to "post_complete", after a scan) to the
# reference server on loopback, with 1 and 10 workers: many small files and a few large ones,
# against the same bytes posted as one file, and the agent's peak memory per tree.
# Usage: bench/folder_bench.sh [BUILD_DIR] [small=FILES]   (defaults: build; small=100000 adds
# a tree of that many 4 KiB files to the default 10,000)
# Trees and the agent's state folder (its folder databases) live under /dev/shm; the server checks
# every block but keeps nothing, so neither disk sets the pace.
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
shift || true
SMALL_COUNTS=(10000)
for arg in "$@"; do
    case "$arg" in
        small=*) SMALL_COUNTS+=("${arg#small=}") ;;
        *) echo "unknown argument $arg" >&2; exit 2 ;;
    esac
done
. "$(dirname "$0")/common.sh"
[ -x "$SERVER" ] || { echo "missing $SERVER" >&2; exit 1; }

SHM=$(mktemp -d /dev/shm/folder-bench-XXXXXX)
cleanup_shm() { rm -rf "$SHM"; cleanup; }
trap cleanup_shm EXIT
# The agents started below inherit it: the folder databases stay out of the user's state folder.
export XDG_STATE_HOME="$SHM/state"

# The server picks its own port: thousands of uploads leave many loopback ports briefly taken.
"$SERVER" --port 0 --store "$WORK/store" --discard --quiet >"$WORK/server.out" 2>&1 &
PIDS+=("$!")
SERVER_PORT=
for _ in $(seq 1 300); do
    SERVER_PORT=$(sed -n '1s/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$WORK/server.out")
    [ -n "$SERVER_PORT" ] && break
    sleep 0.05
done
[ -n "$SERVER_PORT" ] || { echo "the upload server did not start:" >&2; cat "$WORK/server.out" >&2; exit 1; }
URL="http://127.0.0.1:$SERVER_PORT/upload"

# COUNT files of KIB KiB of random bytes, 100 to a folder.
make_tree() {
    python3 - "$1" "$2" "$3" <<'EOF'
import os, sys
root, n, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) * 1024
per = 100
for i in range(n):
    folder = os.path.join(root, "d%04d" % (i // per))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%07d.bin" % i), "wb") as f:
        f.write(os.urandom(size))
EOF
}

# RUNS folder uploads, each by a fresh agent: sets POST_S (the best time from post_folder to
# post_complete), PEAK (the largest peak memory of the uploads, counted from their start) and
# SCAN_PEAK (the same until the scans' ends, which the scan's final text dominates).
post_tree() {
    local tree=$1 threads=$2 runs=$3 out times=() peaks=() scans=()
    for _ in $(seq "$runs"); do
        start_agent_retrying
        out=$("$DRIVE" "$AGENT_PORT" postfolder "$tree" "url=$URL" "threads=$threads" "peak=$AGENT_PID") || {
            echo "agent folder upload failed ($tree, $threads workers): $out" >&2
            echo "agent stderr:" >&2; tail -n 20 "$WORK/agent-$AGENT_PORT/err" >&2
            exit 1
        }
        times+=("$(sed -n 's/^seconds=\([0-9.]*\).*/\1/p' <<<"$out")")
        scans+=("$(sed -n 's/.* scan_peak_kib=\([0-9]*\).*/\1/p' <<<"$out" | awk '{ printf "%.1f", $1 / 1024 }')")
        peaks+=("$(peak_mib "$AGENT_PID")")
        stop_agent
        rm -f "$XDG_STATE_HOME/upload-agent$(dirname "$tree")/$(basename "$tree")".*.db
    done
    POST_S=$(best "${times[@]}")
    PEAK=$(printf '%s\n' "${peaks[@]}" | sort -g | tail -n1)
    SCAN_PEAK=$(printf '%s\n' "${scans[@]}" | sort -g | tail -n1)
}

per_s() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", n / s }'; }
mib_per_s() { awk -v k="$1" -v s="$2" 'BEGIN { printf "%.1f", k / 1024 / s }'; }

PEAKS=()
declare -A SMALL_FPS
for n in "${SMALL_COUNTS[@]}"; do
    TREE="$SHM/small$n"
    make_tree "$TREE" "$n" 4
    find "$TREE" -type f -exec cat {} + >/dev/null
    echo "small files: $n files of 4 KiB in $(( (n + 99) / 100 )) folders, one run each"
    for threads in 1 10; do
        post_tree "$TREE" "$threads" 1
        SMALL_FPS[$n/$threads]=$(per_s "$n" "$POST_S")
        PEAKS+=("small $n, $threads workers: upload $PEAK MiB, scan $SCAN_PEAK MiB")
        printf '  %2d workers %8.3f s   %6s files/s   %6s MiB/s   agent upload peak %s MiB\n' "$threads" "$POST_S" \
            "${SMALL_FPS[$n/$threads]}" "$(mib_per_s $(( n * 4 )) "$POST_S")" "$PEAK"
    done
    echo "  10 workers: ${SMALL_FPS[$n/10]} files/s (goal >= 1000);" \
        "10 workers / 1 worker throughput $(ratio "${SMALL_FPS[$n/10]}" "${SMALL_FPS[$n/1]}") (goal >= 3.00)"
    rm -rf "$TREE"
done

LARGE_N=20 LARGE_MIB=50
TREE="$SHM/large"
mkdir -p "$TREE"
for i in $(seq -w 1 $LARGE_N); do make_file "$TREE/f$i.bin" "$LARGE_MIB"; done
cat "$TREE"/*.bin >/dev/null
# The reference: the same bytes as one file posted alone (as bench/upload_bench.sh does), best of
# several runs; outside the tree, since the agent keeps a file's progress beside it.
mkdir -p "$SHM/single"
cat "$TREE"/*.bin >"$SHM/single/one.bin"
start_agent_retrying
single=()
for _ in 1 2 3; do single+=("$(drive post "$SHM/single/one.bin" "url=$URL")"); done
stop_agent
rm -rf "$SHM/single"
one=$(best "${single[@]}")
one_mib_s=$(mib_per_s $(( LARGE_N * LARGE_MIB * 1024 )) "$one")
echo "large files: $LARGE_N files of $LARGE_MIB MiB, best of 3 runs; their $(( LARGE_N * LARGE_MIB )) MiB as one" \
    "file posted alone: $one s, $one_mib_s MiB/s (best of 3)"
for threads in 1 10; do
    post_tree "$TREE" "$threads" 3
    rate=$(mib_per_s $(( LARGE_N * LARGE_MIB * 1024 )) "$POST_S")
    PEAKS+=("large $LARGE_N, $threads workers: upload $PEAK MiB, scan $SCAN_PEAK MiB")
    printf '  %2d workers %8.3f s   %6s files/s   %6s MiB/s   agent upload peak %s MiB   vs one file alone %s (goal >= 0.80)\n' \
        "$threads" "$POST_S" "$(awk -v n=$LARGE_N -v s="$POST_S" 'BEGIN { printf "%.1f", n / s }')" "$rate" "$PEAK" \
        "$(ratio "$rate" "$one_mib_s")"
done

echo "agent peak memory (VmHWM) during the uploads (goal: the same for every number of files), and"
echo "until the end of their scans (the scan_complete text, see bench/scan_bench.sh):"
printf '  %s\n' "${PEAKS[@]}"
