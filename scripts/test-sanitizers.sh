#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the whole unit and end-to-end suite with CTest. A sanitizer report from
# any process (a test program, wexlo, the fake 7-Zip) fails the run, even when
# the test that started the process passed.
#   bash scripts/test-sanitizers.sh [build-dir]     (CXX=g++ to use gcc)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/sanitize}
source "$root/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
if [ -z "${CXX:-}" ]; then
    CXX=g++
    command -v clang++ >/dev/null && CXX=clang++
fi

# -O1 and line tables only: quick to build, readable stacks, assertions kept.
flags="-O1 -g1 -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
echo "== sanitizer build ($CXX)"
cmake -S "$root" -B "$build" -G Ninja -DWEXLO_WERROR=ON -DCMAKE_BUILD_TYPE=Sanitize \
    -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
ninja -C "$build"

# Reports go to files named by process, so that those of child processes are
# seen too; whatever is there after the run is a failure.
reports="$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1"

echo "== sanitizer tests"
# Left to the plain build: the one-minute wait for the second pass, the
# million-line listing, slow under the instrumentation, and
# the 10,000-archive pass, whose cost is process starts, not our code.
skip='^(Scheduler\.SecondPassOnePeriodLater|ListingHasFolder\.LargeFlatListing|Faults\.TenThousandArchivesInOnePass)$'
status=0
ctest --test-dir "$build" --output-on-failure -j2 -E "$skip" || status=1
if [ -n "$(ls -A "$reports")" ]; then
    for report in "$reports"/*; do
        echo "---- $report"
        cat "$report"
    done
    echo "FAIL: sanitizer reports above" >&2
    status=1
fi
exit $status
