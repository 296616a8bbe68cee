#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
# Each build is compiled through ccache (see CMakeLists.txt). Paths below the
# clone count relative to it, so a fresh clone elsewhere finds the same cache.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

echo "== clang-format"
cd "$root"
git ls-files -z -- '*.cpp' '*.h' | grep -zv 'unicode_tables.cpp' \
    | xargs -0 clang-format --dry-run --Werror

echo "== unicode tables up to date"
ensure_packages unicode-data
python3 scripts/gen_unicode_tables.py | cmp - src/core/unicode_tables.cpp

echo "== Official 7-Zip and RAR volume sets for real extraction"
source "$root/scripts/test-tools.sh"
if [ "${WEXLO_REAL_7ZIP:-1}" != 0 ]; then
    # Fetched once per machine; the tests that need them are skipped without.
    WEXLO_OFFICIAL_7ZIP=$(official_7zip) && export WEXLO_OFFICIAL_7ZIP ||
        echo "could not fetch the official 7-Zip" >&2
    WEXLO_RAR_SETS=$(rar_volume_sets) && export WEXLO_RAR_SETS ||
        echo "could not fetch the RAR volume sets" >&2
fi

echo "== Linux build and tests"
cmake -S "$root" -B "$root/build/ci" -G Ninja -DWEXLO_WERROR=ON >/dev/null
ninja -C "$root/build/ci"
ctest --test-dir "$root/build/ci" --output-on-failure -j2

echo "== Windows build and tests under Wine"
WEXLO_HOST_BUILD="$root/build/ci" bash "$root/scripts/test-windows.sh"

echo "== Packages: Debian package and Windows zip"
bash "$root/scripts/test-packages.sh"

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build and tests"
bash "$root/scripts/test-sanitizers.sh"

echo "== Fuzzing, 60 s per target"
bash "$root/scripts/fuzz.sh" 60
