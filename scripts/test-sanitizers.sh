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
# The tests labelled "long" (a one-minute wait, a million-line listing, ten
# thousand process starts) are left to the plain build: under the
# instrumentation they cost much and find nothing more in our code.
status=0
ctest --test-dir "$build" --output-on-failure -j2 -LE long || status=1
if [ -n "$(ls -A "$reports")" ]; then
    for report in "$reports"/*; do
        echo "---- $report"
        cat "$report"
    done
    echo "FAIL: sanitizer reports above" >&2
    status=1
fi
exit $status
