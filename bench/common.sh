# Shared by the benchmark scripts: tools, a free port, starting the agent, peak memory.
# Sourced, not run. Expects BUILD to point at a build folder.

AGENT="$BUILD/src/upload-agent"
DRIVE="$BUILD/bench/agent_drive"
SERVER="$BUILD/tools/upload-server/upload-server"
for tool in "$AGENT" "$DRIVE"; do
    [ -x "$tool" ] || { echo "missing $tool: build first (cmake --build $BUILD)" >&2; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/bench-XXXXXX")
PIDS=()
cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

# A port that nothing listens on right now, below the kernel's ephemeral range (32768 up), so
# the many connections a benchmark leaves in TIME_WAIT never hold it.
free_port() {
    local p
    while :; do
        p=$(( 10000 + RANDOM % 22000 ))
        (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
    done
}

wait_port() {
    for _ in $(seq 1 300); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.05
    done
    echo "nothing listens on port $1" >&2
    return 1
}

# start_agent: sets AGENT_PID and AGENT_PORT; a private TMPDIR keeps its single-instance key apart.
start_agent() {
    AGENT_PORT=$(free_port)
    local tmp="$WORK/agent-$AGENT_PORT"
    mkdir -p "$tmp"
    TMPDIR="$tmp" XDG_RUNTIME_DIR="$tmp" QT_QPA_PLATFORM=offscreen \
        "$AGENT" "port=$AGENT_PORT" >"$tmp/out" 2>"$tmp/err" &
    AGENT_PID=$!
    PIDS+=("$AGENT_PID")
    wait_port "$AGENT_PORT"
}

stop_agent() { kill "$AGENT_PID" 2>/dev/null || true; wait "$AGENT_PID" 2>/dev/null || true; }

# Peak resident memory of a process in MiB.
peak_mib() { awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }

# A file of random bytes (incompressible: the worst case for compression).
make_file() { head -c "$(( $2 * 1048576 ))" /dev/urandom >"$1"; }

# Seconds curl takes to post a whole file as one block: the reference every upload is compared
# with. curl_block_seconds FILE URL CMD...: CMD is curl with whatever goes before or after it
# (a namespace, -k); status 200 is required.
curl_block_seconds() {
    local file=$1 url=$2 code t
    shift 2
    read -r code t < <("$@" -sS -o "$WORK/curl.answer" -w '%{http_code} %{time_total}\n' -H 'Expect:' \
        -H "id: curl$RANDOM" -H 'blockOffset: 0' -H "blockSize: $(stat -c %s "$file")" -H 'blockIndex: 1' \
        -H 'blockCount: 1' -F "file=@$file;filename=block;type=application/octet-stream" "$url")
    [ "$code" = 200 ] || { echo "curl got status $code: $(cat "$WORK/curl.answer")" >&2; exit 1; }
    echo "$t"
}

# Wall seconds of a command, its output discarded.
seconds_of() {
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

# Seconds of one agent run, from its command to its final event; fails when the run fails.
drive() {
    local out
    out=$("$DRIVE" "$AGENT_PORT" "$@") || { echo "agent run failed: $out" >&2; return 1; }
    sed -n 's/^seconds=\([0-9.]*\).*/\1/p' <<<"$out"
}

# The smallest of several numbers.
best() { printf '%s\n' "$@" | sort -g | head -n1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# start_agent, again on another port until the agent itself listens on the one it was given:
# other programs take loopback ports too, and an agent that cannot listen keeps running.
start_agent_retrying() {
    for _ in 1 2 3 4 5; do
        if start_agent 2>/dev/null; then
            for _ in $(seq 1 200); do
                ss -Hltnp "sport = :$AGENT_PORT" | grep -q "pid=$AGENT_PID," && return 0
                kill -0 "$AGENT_PID" 2>/dev/null || break
                grep -q "listen error" "$WORK/agent-$AGENT_PORT/err" && break
                sleep 0.05
            done
        fi
        stop_agent
    done
    echo "the agent found no port to listen on" >&2
    return 1
}
