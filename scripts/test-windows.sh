#!/usr/bin/env bash
# Cross-builds wexlo for Windows with mingw-w64 and runs the Windows tests
# under Wine: the unit tests of every module, and the end-to-end tests, in
# which a Linux driver runs wexlo.exe under Wine with the Windows fake 7-Zip
# and with the official 7-Zip.
# Installs what it needs when it is missing.
#
#   WEXLO_HOST_BUILD  Linux build directory to build the driver in (default
#                     build/ci, which scripts/test.sh has built already)
#   WEXLO_WINEPREFIX  Wine prefix, kept between runs (default ~/.cache/wexlo-wine)
#   WEXLO_REAL_7ZIP   0: no real-extraction tests; otherwise the official 7-Zip
#                     26.03 is installed in the prefix's C:\Program Files\7-Zip,
#                     fetched once per machine (scripts/test-tools.sh), with the
#                     RAR volume sets from Debian's libarchive source package
#   WEXLO_LOCALE_CACHE  where the zh_CN.UTF-8 locale for the code-page test is
#                     built once per machine (default ~/.cache/wexlo-locale)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}" libgtest-dev googletest \
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 xz-utils sharutils locales \
    libarchive-tools
source "$root/scripts/test-tools.sh"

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

echo "== Official 7-Zip and RAR volume sets for real extraction"
if [ "${WEXLO_REAL_7ZIP:-1}" != 0 ]; then
    # scripts/test.sh has fetched them already for the Linux tests.
    if [ -n "${WEXLO_OFFICIAL_7ZIP:-}" ] || WEXLO_OFFICIAL_7ZIP=$(official_7zip); then
        export WEXLO_OFFICIAL_7ZIP
        echo "$WEXLO_OFFICIAL_7ZIP"
    else
        echo "could not fetch it; the real-extraction tests are skipped" >&2
    fi
    if [ -n "${WEXLO_RAR_SETS:-}" ] || WEXLO_RAR_SETS=$(rar_volume_sets); then
        export WEXLO_RAR_SETS
        echo "$WEXLO_RAR_SETS"
    else
        echo "could not fetch them; the RAR tests are skipped" >&2
    fi
else
    echo "skipped (WEXLO_REAL_7ZIP=0)"
fi

echo "== Chinese locale for the code-page test"
# Wine takes its code pages from the locale, and glibc must know the locale
# for Wine to write Chinese file names. Used through LOCPATH, so the system's
# own locales stay as they are.
locale_dir="${WEXLO_LOCALE_CACHE:-$HOME/.cache/wexlo-locale}"
if [ ! -d "$locale_dir/zh_CN.UTF-8" ]; then
    mkdir -p "$locale_dir"
    localedef -i zh_CN -f UTF-8 "$locale_dir/zh_CN.UTF-8.new" >/dev/null 2>&1 &&
        mv "$locale_dir/zh_CN.UTF-8.new" "$locale_dir/zh_CN.UTF-8" ||
        echo "could not build it; the code-page test is skipped" >&2
fi
if [ -d "$locale_dir/zh_CN.UTF-8" ]; then
    export WEXLO_ZH_LOCPATH="$locale_dir"
    echo "$locale_dir"
fi

echo "== Wine"
# One persistent server for every test.
source "$root/scripts/wine.sh"
trap 'wineserver -k 2>/dev/null || true' EXIT
start_wine
# Where the official installer puts it, so that the default seven_zip_path
# finds it; another 7-Zip left there by an earlier run is replaced.
installed="$WINEPREFIX/drive_c/Program Files/7-Zip"
if [ -n "${WEXLO_OFFICIAL_7ZIP:-}" ]; then
    mkdir -p "$installed"
    for f in 7z.exe 7z.dll; do
        cmp -s "$WEXLO_OFFICIAL_7ZIP/win/x64/$f" "$installed/$f" ||
            cp "$WEXLO_OFFICIAL_7ZIP/win/x64/$f" "$installed/$f"
    done
else
    rm -rf "$installed"
fi

echo "== Windows tests under Wine"
ctest --test-dir "$win" --output-on-failure -j2
echo "Windows part: $(($(date +%s) - start)) s"
