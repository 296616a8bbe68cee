#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang 14 and runs each one for
# the given number of seconds (default 60) on a copy of the checked-in seed
# corpus. Any crash, leak, sanitizer report or failed check fails the script.
#   bash scripts/fuzz.sh [seconds] [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${2:-$root/build/fuzz}
source "$root/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}" clang-14 libclang-rt-14-dev

echo "== fuzz build"
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
ninja -C "$build" fuzz_config fuzz_listing fuzz_rar_volume

# The listing target pads inputs up to the line limit itself, so short inputs suffice.
run() {
    local name=$1 seeds=$2
    local work="$build/run-$name"
    rm -rf "$work"
    mkdir -p "$work/corpus"
    cp "$root/fuzz/corpus/$seeds"/* "$work/corpus/"
    echo "== $name for ${seconds}s"
    (cd "$work" && "$build/$name" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
        -rss_limit_mb=4096 -print_final_stats=1 corpus >"$work/log" 2>&1) || {
        tail -n 60 "$work/log"
        echo "FAIL: $name (log and reproducer in $work)" >&2
        return 1
    }
    grep -E '^#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb' "$work/log"
}

status=0
run fuzz_config config || status=1
run fuzz_listing listing || status=1
run fuzz_rar_volume rar_volume || status=1
exit $status
