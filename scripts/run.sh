#!/usr/bin/env bash
# Builds wexlo and starts it in the given working directory (default: the
# current one), where it reads or creates config.json.
set -euo pipefail
workdir=$(realpath "${1:-.}")
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWEXLO_TESTS=OFF >/dev/null
ninja -C "$root/build/release" wexlo >/dev/null
cd "$workdir"
exec "$root/build/release/wexlo"
