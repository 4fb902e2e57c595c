#!/usr/bin/env bash
# Installs what is missing, builds, and starts the demo: the agent, the reference upload server
# and a static server for web/, all on 127.0.0.1. Ctrl-C stops all three.
#
#   scripts/demo.sh [port=9100]        WEB_PORT=8000 picks the page's port (a free one if taken)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

agent_port=9100
if [[ "${1:-}" =~ ^port=([0-9]+)$ ]]; then agent_port=${BASH_REMATCH[1]}; fi
web_port=${WEB_PORT:-8000}

scripts/deps.sh
scripts/build.sh

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Waits up to $2 seconds for command $1 to succeed.
wait_for() {
  local deadline=$((SECONDS + $2))
  until eval "$1"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

run_dir=$(mktemp -d "${TMPDIR:-/tmp}/upload-agent-demo.XXXXXX")
store="$run_dir/store"
mkdir -p "$store"

pids=()
stop_all() {
  trap - INT TERM EXIT
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  echo
  echo "Stopped. Uploaded files stay in $store"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# Without a display the agent runs offscreen: adding by path works, its file dialogs do not.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
fi
build/src/upload-agent "port=$agent_port" >"$run_dir/agent.log" 2>&1 &
agent_pid=$!
pids+=("$agent_pid")
if ! wait_for "port_open $agent_port" 15; then
  echo "The agent did not start on port $agent_port; see $run_dir/agent.log" >&2
  exit 1
fi
if ! kill -0 "$agent_pid" 2>/dev/null; then
  # Only one agent runs per user session: the one already running answers on this port.
  echo "An agent was already running; the page uses the one on port $agent_port."
fi

build/tools/upload-server/upload-server --port 0 --store "$store" >"$run_dir/upload-server.log" 2>&1 &
pids+=("$!")
if ! wait_for "grep -qs '^listening on' '$run_dir/upload-server.log'" 10; then
  echo "The upload server did not start; see $run_dir/upload-server.log" >&2
  exit 1
fi
upload_port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$run_dir/upload-server.log" | head -1)

if port_open "$web_port"; then web_port=$(free_port); fi
python3 -m http.server --bind 127.0.0.1 --directory "$root/web" "$web_port" >"$run_dir/web.log" 2>&1 &
pids+=("$!")
if ! wait_for "port_open $web_port" 10; then
  echo "The page server did not start; see $run_dir/web.log" >&2
  exit 1
fi

cat <<EOF

Demo page:       http://127.0.0.1:$web_port/demo/?agent=$agent_port&upload=http://127.0.0.1:$upload_port/upload
Uploaded files:  $store  (one <id>.bin per file)
Logs:            $run_dir/*.log

Press Ctrl-C to stop.
EOF
wait
