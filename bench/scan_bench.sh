#!/usr/bin/env bash
# Scanning a folder tree through the agent against find walking the same tree from the cache:
# the walk with its database writes (scan_folder to the database's last change) and the whole
# scan (to scan_complete, which lists every file), the size of that final text and the agent's
# peak memory per tree size.
# Usage: bench/scan_bench.sh [BUILD_DIR] [FILES...]   (defaults: build, 100000; try 1000000 too)
# The tree and the agent's state folder (XDG_STATE_HOME, where it keeps the folder's database
# under the tree's absolute path) live under /dev/shm, so the disk does not set the pace.
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
shift || true
COUNTS=("$@")
[ ${#COUNTS[@]} -gt 0 ] || COUNTS=(100000)
. "$(dirname "$0")/common.sh"

SHM=$(mktemp -d /dev/shm/scan-bench-XXXXXX)
cleanup_shm() { rm -rf "$SHM"; cleanup; }
trap cleanup_shm EXIT
# The agents started below inherit it; their databases stay out of the user's own state folder.
export XDG_STATE_HOME="$SHM/state"
# Where the agent keeps the database of a folder: the state folder mirrors the folder's path.
db_place() { echo "$XDG_STATE_HOME/upload-agent$(dirname "$1")"; }

# N files in N/100 folders, one in five empty, the others 100 to 400 bytes.
make_tree() {
    python3 - "$1" "$2" <<'EOF'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
per = 100
for d in range(max(1, (n + per - 1) // per)):
    folder = os.path.join(root, "d%05d" % d)
    os.makedirs(folder)
    for i in range(d * per, min(n, (d + 1) * per)):
        with open(os.path.join(folder, "f%07d.txt" % i), "wb") as f:
            f.write(b"x" * (i % 5 * 100))
EOF
}

mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
runs=3
for n in "${COUNTS[@]}"; do
    TREE="$SHM/tree$n"
    make_tree "$TREE" "$n"
    find "$TREE" >/dev/null  # every contender walks a cached tree
    find_t=()
    for _ in $(seq $runs); do
        find_t+=("$(seconds_of sh -c "find '$TREE' -type f -printf '%s\n' | wc -l")")
    done
    counted=$(find "$TREE" -type f | wc -l)

    start_agent_retrying
    sleep 0.5
    idle=$(peak_mib "$AGENT_PID")
    scan_t=() walk_t=()
    for _ in $(seq $runs); do
        out=$("$DRIVE" "$AGENT_PORT" scan "$TREE") || { echo "agent scan failed: $out" >&2; exit 1; }
        scan_t+=("$(sed -n 's/^seconds=\([0-9.]*\).*/\1/p' <<<"$out")")
        bytes=$(sed -n 's/.* bytes=\([0-9]*\).*/\1/p' <<<"$out")
        files=$(sed -n 's/.* files=\([0-9]*\).*/\1/p' <<<"$out")
        started=$(sed -n 's/.* started=\([0-9.]*\).*/\1/p' <<<"$out")
        db=$(ls "$(db_place "$TREE")"/tree"$n".*.db)
        walk_t+=("$(awk -v a="$started" -v b="$(stat -c %.9Y "$db")" 'BEGIN { printf "%.3f", b - a }')")
        rm -f "$(db_place "$TREE")"/tree"$n".*.db  # each run is a first scan under a new folder id
    done
    peak=$(peak_mib "$AGENT_PID")
    after=$(awk '/VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$AGENT_PID/status")
    stop_agent
    rm -rf "$TREE"

    [ "$files" = "$counted" ] || echo "warning: scan_complete lists $files files, find counts $counted" >&2
    a=$(best "${scan_t[@]}"); w=$(best "${walk_t[@]}"); f=$(best "${find_t[@]}")
    text=$(mib "$bytes")
    echo "tree: $n files in $(( (n + 99) / 100 )) folders under /dev/shm, best of $runs runs, seconds"
    printf '  find | wc -l                               %8.3f\n' "$f"
    printf '  agent walk and database writes             %8.3f   agent/find time %6s (goal <= 3.00)\n' \
        "$w" "$(ratio "$w" "$f")"
    printf '  agent scan_folder -> scan_complete (whole) %8.3f   agent/find time %6s\n' "$a" "$(ratio "$a" "$f")"
    printf '  scan_complete text: %s bytes (%s MiB, %s files listed)\n' "$bytes" "$text" "$files"
    echo "  agent peak memory (VmHWM): $peak MiB, idle $idle MiB, resident after the runs $after MiB;" \
        "peak - idle - text = $(awk -v p="$peak" -v i="$idle" -v t="$text" 'BEGIN { printf "%.1f", p - i - t }') MiB" \
        "(goal: peak <= idle + text + a fixed amount, the same for every tree size)"
done
