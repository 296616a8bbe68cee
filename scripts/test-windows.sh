#!/usr/bin/env bash
# Cross-builds wexlo for Windows with mingw-w64 and runs the Windows tests
# under Wine: the unit tests of every module, and the end-to-end tests, in
# which a Linux driver runs wexlo.exe under Wine with the Windows fake 7-Zip.
# Installs what it needs when it is missing.
#
#   WEXLO_HOST_BUILD  Linux build directory to build the driver in (default
#                     build/ci, which scripts/test.sh has built already)
#   WEXLO_WINEPREFIX  Wine prefix, kept between runs (default ~/.cache/wexlo-wine)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}" libgtest-dev googletest \
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64

win="$root/build/windows"
host="${WEXLO_HOST_BUILD:-$root/build/ci}"
start=$(date +%s)

echo "== Windows cross build"
# No debug information: it would double the time of this step. -O2, as GCC 12
# reports false -Wrestrict overlaps in std::string code at -O3.
cmake -S "$root" -B "$win" -G Ninja -DWEXLO_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DWEXLO_WINE_E2E_DRIVER="$host/tests/wine_e2e_tests" >/dev/null
ninja -C "$win"

echo "== wexlo.exe imports system DLLs only"
imports=$(x86_64-w64-mingw32-objdump -p "$win/wexlo.exe" | sed -n 's/^\s*DLL Name: //p')
echo "$imports" | tr '\n' ' '
echo
for dll in $imports; do
    case "${dll,,}" in
        kernel32.dll | msvcrt.dll | advapi32.dll | user32.dll | shell32.dll | ntdll.dll) ;;
        *) echo "wexlo.exe imports $dll, which Windows does not ship" >&2; exit 1 ;;
    esac
done

echo "== Linux driver of the Windows end-to-end tests"
cmake -S "$root" -B "$host" -G Ninja -DWEXLO_WERROR=ON -DWEXLO_WINDOWS_BUILD="$win" >/dev/null
ninja -C "$host" wine_e2e_tests

echo "== Wine"
export WINEPREFIX="${WEXLO_WINEPREFIX:-$HOME/.cache/wexlo-wine}"
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$(dirname "$WINEPREFIX")"
# A new prefix costs some seconds once; it is kept for later runs.
[ -f "$WINEPREFIX/system.reg" ] || wineboot --init >/dev/null 2>&1
# One persistent server for every test. The first program it starts also
# starts Wine's services, which keep their output handles: run it without
# capturing, or every captured run after it waits for them.
wineserver -p 2>/dev/null || true  # already running is fine
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1

echo "== Windows tests under Wine"
ctest --test-dir "$win" --output-on-failure -j2
echo "Windows part: $(($(date +%s) - start)) s"
