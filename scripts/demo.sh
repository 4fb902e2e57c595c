#!/usr/bin/env bash
# Installs what is missing, builds the agent and the reference upload server (only those), and
# starts the demo: the agent, the upload server and a static server for web/, all on 127.0.0.1.
# Ctrl-C stops what it started. An agent already running on the port is used as it is.
#
#   scripts/demo.sh [port=9100] [upload=PORT]
#       port=     the agent's WebSocket port
#       upload=   the upload server's port (default: a free one)
#       WEB_PORT=8000 picks the page's port (a free one if taken)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

agent_port=9100
upload_port=0
for arg in "$@"; do
  if [[ "$arg" =~ ^port=([0-9]+)$ ]]; then agent_port=${BASH_REMATCH[1]}
  elif [[ "$arg" =~ ^upload=([0-9]+)$ ]]; then upload_port=${BASH_REMATCH[1]}
  else
    echo "Unknown argument: $arg (use port=N and upload=N)" >&2
    exit 2
  fi
done
web_port=${WEB_PORT:-8000}

scripts/deps.sh
scripts/build.sh upload-agent upload-server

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
# The agent's own answer tells an agent from any other program on the port.
agent_status() { curl -s -m 2 "http://127.0.0.1:$1/status" 2>/dev/null | grep -q '"agent"'; }
if port_open "$agent_port"; then
  if agent_status "$agent_port"; then
    echo "An upload agent is already running on port $agent_port: the demo uses it."
  else
    echo "Port $agent_port is taken by another program; choose another one with port=N." >&2
    exit 1
  fi
else
  build/src/upload-agent "port=$agent_port" >"$run_dir/agent.log" 2>&1 &
  agent_pid=$!
  pids+=("$agent_pid")
  # It listens, or ends at once when this user runs an agent already (on another port).
  wait_for "port_open $agent_port || ! kill -0 $agent_pid 2>/dev/null" 15 || true
  if ! port_open "$agent_port"; then
    if grep -qs "Duplicate start detected" "$run_dir/agent.log"; then
      echo "An upload agent already runs for this user on another port: stop it (tray menu, Quit)" >&2
      echo "or run the demo with its port, e.g. scripts/demo.sh port=<its port>." >&2
    else
      echo "The agent did not start on port $agent_port:" >&2
      sed 's/^/  /' "$run_dir/agent.log" | tail -5 >&2
    fi
    exit 1
  fi
fi

build/tools/upload-server/upload-server --port "$upload_port" --store "$store" >"$run_dir/upload-server.log" 2>&1 &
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
