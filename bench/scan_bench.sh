#!/usr/bin/env bash
# Scanning a folder tree through the agent against find walking the same tree from the cache:
# the walk with its database writes (scan_folder to the database's last change) and the whole
# scan (to scan_complete, which lists every file), the size of that final text and the agent's
# peak memory per tree size.
# Usage: [BASE=OLD_BUILD_DIR] [RUNS=5] [TOKEN=1] [CLIENT=raw|websocketpp] bench/scan_bench.sh [BUILD_DIR] [FILES...]
#        (defaults: build, 100000; try 1000000 too). With BASE, that build's agent is timed in
#        turns with this one's; TOKEN=1 has the page turn block tokens on.
# The page is agent_drive's raw client: a plain socket that reads each text message straight
# into its string and checks it is UTF-8 (eight bytes at a time over ASCII, the full rule over
# the rest), as a browser takes a text frame in. CLIENT=websocketpp uses that library's client
# instead, whose byte-at-a-time UTF-8 check costs more than the agent on a text of tens of MiB.
# Goals: scan_complete within 3x find, peak memory within the idle agent + the event's text +
# 16 MiB. The agent's own time (from its log) is shown beside the page's: the rest is the page
# receiving a text of tens of MiB.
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
# Each agent gets a state folder of its own (XDG_STATE_HOME, set when it starts): its databases
# stay out of the user's own state folder, and its log tells its own times.
state_of() { echo "$SHM/state$1"; }
# Where agent I keeps the database of a folder: the state folder mirrors the folder's path.
db_place() { echo "$(state_of "$1")/upload-agent$(dirname "$2")"; }
# The agent's own seconds for each scan, from its log: from the command to the event's text.
own_seconds() { cat "$(state_of "$1")"/upload-agent/*.log 2>/dev/null | sed -n 's/.*Folder scan finished: .* in \([0-9.]*\) s$/\1/p'; }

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

client=${CLIENT:-raw}
case $client in
raw) client_says="plain socket, each text read whole into a buffer of its size, then checked to be UTF-8 (8 bytes at a time over ASCII)" ;;
websocketpp) client_says="websocketpp's client, which checks UTF-8 a byte at a time" ;;
*) echo "CLIENT is raw or websocketpp" >&2; exit 2 ;;
esac
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
runs=${RUNS:-5}
# BASE=another build folder: its agent runs beside this one, in turns, on the same tree.
LABELS=(agent)
AGENTS=("$AGENT")
if [ -n "${BASE:-}" ]; then
    BASE=$(cd "$BASE" && pwd)
    [ -x "$BASE/src/upload-agent" ] || { echo "missing $BASE/src/upload-agent" >&2; exit 1; }
    LABELS=(base agent)
    AGENTS=("$BASE/src/upload-agent" "$AGENT")
fi
for n in "${COUNTS[@]}"; do
    TREE="$SHM/tree$n"
    make_tree "$TREE" "$n"
    find "$TREE" >/dev/null  # every contender walks a cached tree
    counted=$(find "$TREE" -type f | wc -l)

    PIDS_OF=() PORTS_OF=() IDLE_OF=()
    for i in "${!AGENTS[@]}"; do
        AGENT=${AGENTS[$i]}
        XDG_STATE_HOME=$(state_of "$i") start_agent_retrying
        PIDS_OF[$i]=$AGENT_PID PORTS_OF[$i]=$AGENT_PORT
    done
    sleep 0.5
    for i in "${!AGENTS[@]}"; do IDLE_OF[$i]=$(peak_mib "${PIDS_OF[$i]}"); done

    # In turns: find, then each agent, run after run, so a busy machine weighs on all alike.
    find_t=() SCAN_T=() WALK_T=()
    for _ in $(seq $runs); do
        find_t+=("$(seconds_of sh -c "find '$TREE' -type f -printf '%s\n' | wc -l")")
        for i in "${!AGENTS[@]}"; do
            out=$("$DRIVE" "${PORTS_OF[$i]}" scan "$TREE" "token=${TOKEN:-0}" "client=$client") || { echo "${LABELS[$i]} scan failed: $out" >&2; exit 1; }
            SCAN_T[$i]="${SCAN_T[$i]:-} $(sed -n 's/^seconds=\([0-9.]*\).*/\1/p' <<<"$out")"
            bytes=$(sed -n 's/.* bytes=\([0-9]*\).*/\1/p' <<<"$out")
            files=$(sed -n 's/.* files=\([0-9]*\).*/\1/p' <<<"$out")
            started=$(sed -n 's/.* started=\([0-9.]*\).*/\1/p' <<<"$out")
            db=$(ls "$(db_place "$i" "$TREE")"/tree"$n".*.db)
            WALK_T[$i]="${WALK_T[$i]:-} $(awk -v a="$started" -v b="$(stat -c %.9Y "$db")" 'BEGIN { printf "%.3f", b - a }')"
            rm -f "$(db_place "$i" "$TREE")"/tree"$n".*.db  # each run is a first scan under a new folder id
            [ "$files" = "$counted" ] || echo "warning: ${LABELS[$i]}'s scan_complete lists $files files, find counts $counted" >&2
        done
    done
    f=$(best "${find_t[@]}")
    text=$(mib "$bytes")
    echo "tree: $n files in $(( (n + 99) / 100 )) folders under /dev/shm, best of $runs runs in turns, seconds"
    echo "  page client: $client_says"
    printf '  find -printf | wc -l                             %8.3f\n' "$f"
    for i in "${!AGENTS[@]}"; do
        # shellcheck disable=SC2086
        a=$(best ${SCAN_T[$i]}); w=$(best ${WALK_T[$i]})
        peak=$(peak_mib "${PIDS_OF[$i]}")
        idle=${IDLE_OF[$i]}
        over=$(awk -v p="$peak" -v i="$idle" -v t="$text" 'BEGIN { printf "%.1f", p - i - t }')
        verdict=$(awk -v a="$a" -v f="$f" 'BEGIN { print (a <= 3 * f ? "met" : "not met") }')
        mem=$(awk -v o="$over" 'BEGIN { print (o <= 16 ? "met" : "not met") }')
        printf '  %-5s walk and database writes            %8.3f   /find %6s\n' "${LABELS[$i]}" "$w" "$(ratio "$w" "$f")"
        printf '  %-5s scan_folder -> scan_complete        %8.3f   /find %6s   goal <= 3.00: %s\n' \
            "${LABELS[$i]}" "$a" "$(ratio "$a" "$f")" "$verdict"
        # shellcheck disable=SC2046
        own=$(best $(own_seconds "$i"))
        [ -z "$own" ] || printf '  %-5s   of which the agent until it sends   %8.2f   /find %6s   (the rest: the page receiving it)\n' \
            "${LABELS[$i]}" "$own" "$(ratio "$own" "$f")"
        echo "  ${LABELS[$i]} peak memory (VmHWM) $peak MiB, idle $idle MiB: peak - idle - text = $over MiB" \
            "(goal <= 16: $mem)"
    done
    echo "  scan_complete text: $bytes bytes ($text MiB, $files files listed)"
    for i in "${!AGENTS[@]}"; do AGENT_PID=${PIDS_OF[$i]}; stop_agent; done
    rm -rf "$TREE"
done
