#!/usr/bin/env bash
# Builds the benchmarks with -O2 in build-bench/, runs them on fixtures that
# it generates in a temporary directory and prints every ratio with its
# target. Extra arguments go to the benchmark program (see bench/main.cpp).
# Exit status 1 when a target is missed. Takes about five minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev findutils libicu-dev libuchardet0

build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g -DNDEBUG" \
    -DWEXLO_TESTS=OFF -DWEXLO_BENCH=ON -DWEXLO_WERROR=ON >/dev/null
ninja -C "$build" wexlo_bench wexlo_codepage_bench >/dev/null

# The official 7-Zip for the extraction benchmark, fetched once per machine
# as the tests fetch it; without it that benchmark is skipped.
source "$root/scripts/test-tools.sh"
if [ -z "${WEXLO_OFFICIAL_7ZIP:-}" ]; then
    WEXLO_OFFICIAL_7ZIP=$(official_7zip) || {
        WEXLO_OFFICIAL_7ZIP=
        echo "could not fetch the official 7-Zip: the fresh benchmark is skipped" >&2
    }
fi
export WEXLO_OFFICIAL_7ZIP

# How often a ZIP's code page is chosen right, on names of five languages.
codepages=0
"$build/bench/wexlo_codepage_bench" || codepages=1

work=$(mktemp -d "${TMPDIR:-/tmp}/wexlo-bench.XXXXXX")
trap 'echo "removing the fixtures in $work ..."; rm -rf "$work"' EXIT
"$build/bench/wexlo_bench" --workdir="$work" "$@"
exit "$codepages"
