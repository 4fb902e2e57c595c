#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: in the normal build, then under
# AddressSanitizer and UndefinedBehaviorSanitizer with the fuzz targets (scripts/sanitize-test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
export QT_QPA_PLATFORM=offscreen
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 600)
scripts/sanitize-test.sh
