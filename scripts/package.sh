#!/usr/bin/env bash
# Builds the Debian package (Release, in build-package/) and prints the path of the .deb.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only the package's path goes to standard output; everything else is progress on stderr.
scripts/deps.sh >&2
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >&2
cmake --build build-package -j"$(nproc)" --target upload-agent package-docs >&2
log=$(cpack -G DEB --config build-package/CPackConfig.cmake -B "$PWD/build-package")
printf '%s\n' "$log" >&2
deb=$(printf '%s\n' "$log" | sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p')
if [ -z "$deb" ]; then
  echo "cpack named no package" >&2
  exit 1
fi
printf '%s\n' "$deb"
