#!/usr/bin/env bash
# Configures and builds (Release) into build/: every target, or only those named.
#   scripts/build.sh                      everything (tests and benchmarks too)
#   scripts/build.sh upload-agent ...     only these targets
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
if [ $# -gt 0 ]; then
  cmake --build build -j"$(nproc)" --target "$@"
else
  cmake --build build -j"$(nproc)"
fi
