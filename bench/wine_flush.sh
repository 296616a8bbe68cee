#!/usr/bin/env bash
# Windows under Wine: the first pass of wexlo.exe over a 7z of 5,000 small
# files against 7z.exe extracting it alone, both under the same Wine server,
# in interleaved repetitions; the ratio of the medians is printed with its
# target (at most 1.25), and the number of full flushes (those that also
# empty the disk's cache) one extraction made, counted from Wine's trace of
# NtFlushBuffersFile in an untimed run. Needs what scripts/test-windows.sh
# builds and installs: build/windows/wexlo.exe and the official 7-Zip in the
# prefix.
#   WEXLO_WINEPREFIX  Wine prefix (default ~/.cache/wexlo-wine)
#   WEXLO_EXE         the wexlo.exe to measure (default build/windows/wexlo.exe)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/wine.sh"
source "$root/scripts/test-tools.sh"
exe="${WEXLO_EXE:-$root/build/windows/wexlo.exe}"
[ -x "$exe" ] || { echo "no $exe: run scripts/test-windows.sh first" >&2; exit 2; }
start_wine
sevenzip="$WINEPREFIX/drive_c/Program Files/7-Zip/7z.exe"
[ -f "$sevenzip" ] || { echo "no 7-Zip in $WINEPREFIX: run scripts/test-windows.sh first" >&2; exit 2; }
linux7z="$(official_7zip)/linux/x64/7zz"

work=$(mktemp -d "${TMPDIR:-/tmp}/wexlo-wine-flush.XXXXXX")
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/scan" "$work/stage/payload"
for d in $(seq 0 49); do
    mkdir -p "$work/stage/payload/d$d"
    for f in $(seq 0 99); do
        head -c $((200 + (d * 100 + f) % 1800)) /dev/zero | tr '\0' "$(printf "\\$(printf '%03o' $((97 + f % 26)))")" \
            >"$work/stage/payload/d$d/f$f.txt"
    done
done
(cd "$work/stage" && "$linux7z" a -t7z -mx1 -bd "$work/scan/many.7z" payload >/dev/null)
rm -rf "$work/stage"
cat >"$work/config.json" <<JSON
{"scan_dirs": ["Z:$work/scan"], "file_types": [".7z"], "interval": 60,
 "seven_zip_path": "C:\\\\Program Files\\\\7-Zip\\\\7z.exe", "overwrite": false,
 "skip_if_exist": true, "file_stable_seconds": 0, "password": ""}
JSON

now() { date +%s.%N; }
# One first pass: from wexlo.exe's start to the line after the pass.
pass() {
    rm -rf "$work/scan/payload" "$work/err.txt"
    local start pid
    start=$(now)
    (cd "$work" && exec wine "$exe" </dev/null 2>"$work/err.txt" >/dev/null) &
    pid=$!
    until grep -q '定时任务已启动' "$work/err.txt" 2>/dev/null; do sleep 0.01; done
    echo "$(now) - $start" | bc
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    grep -q '解压完成: many.7z' "$work/err.txt" || { echo "the pass did not extract:" >&2; cat "$work/err.txt" >&2; exit 1; }
}
alone() {
    rm -rf "$work/scan/payload"
    local start
    start=$(now)
    (cd "$work/scan" && wine "$sevenzip" x many.7z -y -aos >/dev/null 2>&1)
    echo "$(now) - $start" | bc
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

passes=() ; alones=()
for rep in 1 2 3 4 5 6 7; do
    passes+=("$(pass)")
    alones+=("$(alone)")
done
p=$(printf '%s\n' "${passes[@]}" | median)
a=$(printf '%s\n' "${alones[@]}" | median)

# The flushes of one pass, untimed: Wine turns each into an fsync or
# fdatasync of the file, which strace counts. Wine 8 has no
# NtFlushBuffersFileEx, so there wexlo.exe falls back to FlushFileBuffers,
# a full flush per file; with the call, each file's flush leaves the disk's
# cache alone and one full flush empties it (tests/windows, FlushWritten...).
rm -rf "$work/scan/payload" "$work/err.txt"
(cd "$work" && exec strace -f -qq -e trace=fsync,fdatasync -o "$work/flushes.txt" \
    wine "$exe" </dev/null 2>"$work/err.txt" >/dev/null) &
pid=$!
until grep -q '定时任务已启动' "$work/err.txt" 2>/dev/null; do sleep 0.1; done
# strace only detaches when told to stop: its traced wexlo.exe is ended first.
kill -9 $(ps -o pid= --ppid "$pid") 2>/dev/null || true
wait "$pid" 2>/dev/null || true
flushes=$(grep -c 'sync(' "$work/flushes.txt" || true)
ntdll=$(find /usr/lib -path '*x86_64-windows/ntdll.dll' 2>/dev/null | head -1)
ex=$(strings "$ntdll" 2>/dev/null | grep -c '^NtFlushBuffersFileEx$' || true)

ratio=$(echo "scale=3; $p / $a" | bc)
verdict=$(echo "$ratio <= 1.25" | bc)
printf 'wine-flush   wexlo.exe pass %.2f s / 7z.exe x %.2f s = %s   target ≤ 1.25   %s\n' \
    "$p" "$a" "$ratio" "$([ "$verdict" = 1 ] && echo met || echo MISSED)"
printf 'wine-flush   flushes that reach the disk in one extraction of 5,000 files: %s (this Wine %s NtFlushBuffersFileEx)\n' \
    "$flushes" "$([ "${ex:-0}" -gt 0 ] && echo has || echo lacks)"
[ "$verdict" = 1 ]
