#!/usr/bin/env bash
# Installs what is missing, builds the agent (only it), and starts it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh upload-agent
# Without a display the log window cannot be shown; the agent still serves pages.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
fi
exec build/src/upload-agent "$@"
