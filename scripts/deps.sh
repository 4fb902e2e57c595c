#!/usr/bin/env bash
# Installs the Debian packages the agent needs to build, run and test (only what is missing).
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang libclang-rt-14-dev
  qtbase5-dev qttools5-dev qttools5-dev-tools libwebsocketpp-dev
  libboost-dev libboost-thread-dev libboost-filesystem-dev libboost-date-time-dev libboost-system-dev
  libjsoncpp-dev libcurl4-openssl-dev libsqlite3-dev libsqlitecpp-dev libcrypto++-dev libssl-dev libdeflate-dev
  libavformat-dev libavutil-dev zlib1g-dev
  libgtest-dev
  curl ca-certificates
  dpkg-dev lintian file
  librsvg2-bin
  xvfb fonts-wqy-microhei
  chromium
)
# The benchmarks' own tools, with --bench: a TLS terminator, and what the link emulator needs.
[ "${1:-}" = "--bench" ] && packages+=(haproxy openssl iptables libnetfilter-queue-dev gcc)
# The page client's tests: any node and npm on the PATH will do (a newer Node may bring its own npm).
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
