#!/usr/bin/env bash
# One large folder through every phase: "scan_folder", "check_folder" and "post_folder" of COUNT
# small files (default 200,000 of 4 KiB, 100 to a sub-folder) to the reference server on
# loopback, with WORKERS (default 10) hash and upload workers, each phase timed on its own,
# beside what the same work takes plain tools: find for the scan, find | xargs -P md5sum for the
# hashes (goal: within 2x), and curl --parallel for the upload. Run by hand or through the
# bench_folder_200k target; never by ctest. KEEP=1 uploads with "KeepConnection".
# ONLY=post times the upload phase alone the same way, against curl, with the CPU per file.
# ONLY=check times the hash phase alone: ROUNDS (default 5) rounds of md5sum and of the agent
# (each run scans, then hashes), best of each; with BASE=OTHER_BUILD_DIR the agent of that build
# is timed too, in the same rounds, so an old and a new build are compared side by side; each
# round also prints the page client's CPU seconds, which the shared cores took from the agent.
# In every mode the page is agent_drive's plain-socket client (CLIENT=websocketpp: that
# library's instead).
# Usage: bench/bigfolder_bench.sh [BUILD_DIR] [COUNT] [KIB]
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
COUNT=${2:-200000}
KIB=${3:-4}
WORKERS=${WORKERS:-10}
. "$(dirname "$0")/common.sh"
[ -x "$SERVER" ] || { echo "missing $SERVER" >&2; exit 1; }

SHM=$(mktemp -d /dev/shm/bigfolder-bench-XXXXXX)
finish() { rm -rf "$SHM"; cleanup; }
trap finish EXIT

"$SERVER" --port 0 --store "$WORK/store" --discard --quiet >"$WORK/server.out" 2>&1 &
PIDS+=("$!")
SERVER_PORT=
for _ in $(seq 1 300); do
    SERVER_PORT=$(sed -n '1s/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$WORK/server.out")
    [ -n "$SERVER_PORT" ] && break
    sleep 0.05
done
[ -n "$SERVER_PORT" ] || { echo "the upload server did not start" >&2; exit 1; }
URL="http://127.0.0.1:$SERVER_PORT/upload"

TREE="$SHM/tree"
python3 - "$TREE" "$COUNT" "$KIB" <<'PY'
import os, sys
root, n, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) * 1024
for i in range(n):
    folder = os.path.join(root, "d%04d" % (i // 100))
    if i % 100 == 0:
        os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%07d.bin" % i), "wb") as f:
        f.write(os.urandom(size))
PY
echo "tree: $COUNT files of $KIB KiB in /dev/shm, $WORKERS workers"

md5_seconds() { seconds_of sh -c "find '$TREE' -type f -print0 | xargs -0 -n 500 -P $WORKERS md5sum"; }
# "yes" when the check took at most twice what md5sum took.
check_goal() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= 2 * b) ? "yes" : "NO" }'; }

if [ "${ONLY:-}" = check ]; then
    ROUNDS=${ROUNDS:-5}
    agents=("$AGENT")
    [ -z "${BASE:-}" ] || agents+=("$(cd "$BASE" && pwd)/src/upload-agent")
    declare -A runs=() client_cpu=()
    md5_runs=()
    for round in $(seq 1 "$ROUNDS"); do
        md5_runs+=("$(md5_seconds)")
        for a in "${agents[@]}"; do
            AGENT=$a
            start_agent_retrying
            out=$("$DRIVE" "$AGENT_PORT" checkfolder "$TREE" "threads=$WORKERS" "client=${CLIENT:-raw}") || {
                echo "agent run failed: $out" >&2; tail -n 20 "$WORK/agent-$AGENT_PORT/err" >&2; exit 1; }
            stop_agent
            runs[$a]+="$(sed -n 's/.*best=\([0-9.]*\).*/\1/p' <<<"$out") "
            client_cpu[$a]=$(sed -n 's/.*client_cpu=\([0-9.]*\).*/\1/p' <<<"$out")
        done
        echo "round $round: md5sum ${md5_runs[-1]}$(for a in "${agents[@]}"; do
            printf ' | %s %s (client CPU %s)' "$a" "$(awk '{ print $NF }' <<<"${runs[$a]}")" "${client_cpu[$a]}"; done)"
    done
    md5_s=$(best "${md5_runs[@]}")
    # On shared cores one round may be slow for everyone: the median of each round's own ratio
    # says the same as the best times when the machine is quiet, and more when it is not.
    printf '%-48s %9s %9s %6s %13s\n' "check, best of $ROUNDS" seconds "vs md5sum" "<= 2x" "round median"
    printf '%-48s %9.3f\n' "find | xargs -P $WORKERS md5sum" "$md5_s"
    for a in "${agents[@]}"; do
        # shellcheck disable=SC2086
        s=$(best ${runs[$a]})
        # shellcheck disable=SC2086
        median=$(paste <(printf '%s\n' "${md5_runs[@]}") <(printf '%s\n' ${runs[$a]}) |
            awk '{ print $2 / $1 }' | sort -g | awk '{ r[NR] = $1 } END { printf "%.2f", r[int((NR + 1) / 2)] }')
        printf '%-48s %9.3f %8sx %6s %12sx\n' "$a" "$s" "$(ratio "$s" "$md5_s")" "$(check_goal "$s" "$md5_s")" "$median"
    done
    exit 0
fi

keep=()
[ "${KEEP:-0}" = 0 ] || keep=(keep=1)
TICKS=$(getconf CLK_TCK)

# curl posting the same files, WORKERS at a time (the agent's default wire: one connection each).
# Each transfer is its own "next" block: options, forms above all, would otherwise pile up.
find "$TREE" -type f | awk -v u="$URL" '{ n++; if (n > 1) print "next"
    printf "url = \"%s\"\nform = \"file=@%s;filename=block\"\nheader = \"Expect:\"\nheader = \"id: c%d\"\n", u, $0, n
    printf "header = \"blockOffset: 0\"\noutput = \"/dev/null\"\nsilent\n" }' >"$WORK/curl.cfg"
# Sets curl_s (wall seconds) and curl_cpu (its CPU seconds).
run_curl() {
    local t0 curl_pid c
    t0=$(date +%s.%N)
    curl -sS --parallel --parallel-max "$WORKERS" -K "$WORK/curl.cfg" 2>"$WORK/curl.err" &
    curl_pid=$!
    curl_cpu=0
    # Its CPU is read just before it ends (a zombie's counters are still there until it is waited for).
    while kill -0 "$curl_pid" 2>/dev/null; do
        c=$(awk -v hz="$TICKS" '{ printf "%.3f", ($14 + $15) / hz }' "/proc/$curl_pid/stat" 2>/dev/null) && curl_cpu=$c
        sleep 0.02
    done
    wait "$curl_pid"
    curl_s=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }')
}
per_file_ms() { awk -v c="$1" -v n="$COUNT" 'BEGIN { printf "%.3f", c * 1000 / n }'; }

# ONLY=post times the upload phase alone: ROUNDS (default 5) rounds of curl and of the agent (each
# run scans, then uploads), best of each for the time and for the CPU per file; BASE as for check.
if [ "${ONLY:-}" = post ]; then
    ROUNDS=${ROUNDS:-5}
    agents=("$AGENT")
    [ -z "${BASE:-}" ] || agents+=("$(cd "$BASE" && pwd)/src/upload-agent")
    declare -A runs=() cpus=()
    curl_runs=() curl_cpus=()
    for round in $(seq 1 "$ROUNDS"); do
        run_curl
        curl_runs+=("$curl_s")
        curl_cpus+=("$(per_file_ms "$curl_cpu")")
        line="round $round: curl $curl_s s ${curl_cpus[-1]} ms/file"
        for a in "${agents[@]}"; do
            AGENT=$a
            start_agent_retrying
            out=$("$DRIVE" "$AGENT_PORT" postfolder "$TREE" "url=$URL" "threads=$WORKERS" "peak=$AGENT_PID" "client=${CLIENT:-raw}" "${keep[@]}") || {
                echo "agent run failed: $out" >&2; tail -n 20 "$WORK/agent-$AGENT_PORT/err" >&2; exit 1; }
            stop_agent
            s=$(sed -n 's/^seconds=\([0-9.]*\).*/\1/p' <<<"$out")
            c=$(per_file_ms "$(sed -n 's/.*post_cpu=\([0-9.]*\).*/\1/p' <<<"$out")")
            runs[$a]+="$s "
            cpus[$a]+="$c "
            line+=" | $a $s s $c ms/file"
        done
        echo "$line"
    done
    curl_best=$(best "${curl_runs[@]}")
    curl_cpu_best=$(best "${curl_cpus[@]}")
    goal=0.6
    [ "${KEEP:-0}" = 0 ] || goal=0.9
    printf '%-48s %9s %9s %8s %11s %6s\n' "post${keep:+ (KeepConnection)}, best of $ROUNDS" seconds "vs curl" ">= $goal" "ms CPU/file" "<= 2x"
    printf '%-48s %9.3f %9s %8s %11s\n' "curl --parallel --parallel-max $WORKERS" "$curl_best" "" "" "$curl_cpu_best"
    for a in "${agents[@]}"; do
        # shellcheck disable=SC2086
        s=$(best ${runs[$a]})
        # shellcheck disable=SC2086
        c=$(best ${cpus[$a]})
        r=$(ratio "$curl_best" "$s")
        printf '%-48s %9.3f %9s %8s %11s %6s\n' "$a" "$s" "$r" "$(awk -v r="$r" -v g="$goal" 'BEGIN { print (r >= g) ? "yes" : "NO" }')" \
            "$c" "$(awk -v a="$c" -v b="$curl_cpu_best" 'BEGIN { print (a <= 2 * b) ? "yes" : "NO" }')"
    done
    exit 0
fi

find_s=$(seconds_of find "$TREE" -type f -printf '%s\n')
md5_s=$(md5_seconds)

start_agent_retrying
out=$("$DRIVE" "$AGENT_PORT" phases "$TREE" "url=$URL" "threads=$WORKERS" "peak=$AGENT_PID" "client=${CLIENT:-raw}" "${keep[@]}") || {
    echo "agent run failed: $out" >&2; tail -n 20 "$WORK/agent-$AGENT_PORT/err" >&2; exit 1; }
stop_agent
scan_s=$(sed -n 's/.*scan_seconds=\([0-9.]*\).*/\1/p' <<<"$out")
check_s=$(sed -n 's/.*check_seconds=\([0-9.]*\).*/\1/p' <<<"$out")
post_s=$(sed -n 's/^seconds=\([0-9.]*\).*/\1/p' <<<"$out")
scan_mib=$(sed -n 's/.*scan_peak_kib=\([0-9]*\).*/\1/p' <<<"$out" | awk '{ printf "%.1f", $1 / 1024 }')
bytes=$(sed -n 's/.* bytes=\([0-9]*\).*/\1/p' <<<"$out")
post_cpu=$(sed -n 's/.*post_cpu=\([0-9.]*\).*/\1/p' <<<"$out")

run_curl

printf '%-8s %9s %10s %12s %9s\n' phase seconds files/s reference "vs ref"
printf '%-8s %9.3f %10.0f %12s %9s\n' scan "$scan_s" "$(awk -v n="$COUNT" -v s="$scan_s" 'BEGIN { print n / s }')" \
    "find $find_s" "$(ratio "$scan_s" "$find_s")x"
printf '%-8s %9.3f %10.0f %12s %9s\n' check "$check_s" "$(awk -v n="$COUNT" -v s="$check_s" 'BEGIN { print n / s }')" \
    "md5sum $md5_s" "$(ratio "$check_s" "$md5_s")x"
printf '%-8s %9.3f %10.0f %12s %9s\n' post "$post_s" "$(awk -v n="$COUNT" -v s="$post_s" 'BEGIN { print n / s }')" \
    "curl $curl_s" "$(ratio "$curl_s" "$post_s")"
echo "CPU per file uploaded: agent $(awk -v c="$post_cpu" -v n="$COUNT" 'BEGIN { printf "%.3f", c * 1000 / n }') ms," \
    "curl $(awk -v c="$curl_cpu" -v n="$COUNT" 'BEGIN { printf "%.3f", c * 1000 / n }') ms (goal: within 2x)"
echo "scan_complete: $bytes bytes; the agent's peak memory until the scan's end: $scan_mib MiB"
echo "vs ref: scan and check, the agent's time over the reference's (goals: scan <= 3x find -printf:" \
    "$(awk -v a="$scan_s" -v b="$find_s" 'BEGIN { print (a <= 3 * b) ? "yes" : "NO" }'),"
echo "check <= 2x find | xargs -P $WORKERS md5sum: $(check_goal "$check_s" "$md5_s")); post, the agent's throughput over curl --parallel-max"
echo "$WORKERS posting the same files (goals: >= 0.6 default wire, >= 0.9 with KEEP=1)"
