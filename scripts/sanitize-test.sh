#!/usr/bin/env bash
# Builds everything with clang under AddressSanitizer and UndefinedBehaviorSanitizer, plus the
# libFuzzer targets, into build-asan/; runs the unit and end-to-end tests there, then each fuzz
# target for FUZZ_SECONDS (default 20). Any sanitizer report, also from the agent and server
# processes the tests start, fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

seconds="${FUZZ_SECONDS:-20}"
CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 \
  -DSANITIZE=address,undefined -DFUZZ=ON -DFUZZ_SECONDS="$seconds" >/dev/null
cmake --build build-asan -j"$(nproc)"

reports="$(mktemp -d)"
trap 'rm -rf "$reports"' EXIT
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
status=0
# The package is built from the normal build only.
(cd build-asan && ctest --output-on-failure -j"$(nproc)" --timeout 900 -LE 'package') || status=$?

if compgen -G "$reports/*" >/dev/null; then
  echo "Sanitizer reports:" >&2
  for f in "$reports"/*; do echo "== $f" >&2; cat "$f" >&2; done
  status=1
fi
exit "$status"
