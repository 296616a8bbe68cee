#!/usr/bin/env bash
# Builds the release packages into build/package/ (or the given folder):
# the Debian package wexlo_<version>-1_amd64.deb and the Windows archive
# wexlo-<version>-windows-x64.zip, cross-built with mingw-w64.
#   bash scripts/package.sh [output-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/package}")
source "$root/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}" dpkg-dev g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64

# -O2 for both, as GCC 12 reports false -Wrestrict overlaps at -O3.
common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
    -DWEXLO_TESTS=OFF -DWEXLO_WERROR=ON)
mkdir -p "$out"

echo "== Debian package"
# No install prefix given: the package must land under /usr by itself.
cmake -S "$root" -B "$out/linux" "${common[@]}" >/dev/null
ninja -C "$out/linux" wexlo
(cd "$out/linux" && cpack -G DEB -B "$out" >/dev/null)

echo "== Windows archive"
cmake -S "$root" -B "$out/windows" "${common[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
ninja -C "$out/windows" wexlo
(cd "$out/windows" && cpack -G ZIP -B "$out" >/dev/null)

rm -rf "$out/_CPack_Packages"
ls -1 "$out"/*.deb "$out"/*.zip
