#!/usr/bin/env bash
# Cross-builds wexlo for Windows with mingw-w64 and runs the Windows tests
# under Wine: the unit tests of every module, and the end-to-end tests, in
# which a Linux driver runs wexlo.exe under Wine with the Windows fake 7-Zip.
# Installs what it needs when it is missing.
#
#   WEXLO_HOST_BUILD  Linux build directory to build the driver in (default
#                     build/ci, which scripts/test.sh has built already)
#   WEXLO_WINEPREFIX  Wine prefix, kept between runs (default ~/.cache/wexlo-wine)
#   WEXLO_REAL_7ZIP   0: no Windows 7-Zip, so no real-extraction tests; otherwise
#                     one is built once per machine (some minutes) and cached in
#                     WEXLO_7ZIP_CACHE (default ~/.cache/wexlo-7zip)
#   WEXLO_LOCALE_CACHE  where the zh_CN.UTF-8 locale for the code-page test is
#                     built once per machine (default ~/.cache/wexlo-locale)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}" libgtest-dev googletest \
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 make xz-utils locales

# Builds 7zz.exe from Debian's own 7zip source package, fetched through apt
# from the archives this machine already uses, into the cache; prints its path.
build_windows_7zip() {
    local cache="${WEXLO_7ZIP_CACHE:-$HOME/.cache/wexlo-7zip}"
    # Two test runs on one machine would otherwise build into the same tree
    # at once; the lock lives as long as this function's subshell.
    mkdir -p "$cache"
    local lock
    exec {lock}>"$cache/.lock"
    flock "$lock"
    if [ -f "$cache/7zz.exe" ]; then
        echo "$cache/7zz.exe"
        return
    fi
    local apt_dir="$cache/apt"
    rm -rf "$apt_dir" "$cache/src"
    mkdir -p "$apt_dir/sources.d" "$apt_dir/lists/partial" "$cache/src"
    # The source counterparts of the machine's own package sources.
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] && sed -n 's/^deb \(.*\)/deb-src \1/p' "$f" >>"$apt_dir/sources.d/from-lists.list"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && sed 's/^Types: deb$/Types: deb-src/' "$f" >"$apt_dir/sources.d/$(basename "$f")"
    done
    local apt=(apt-get -qq -o Dir::Etc::sourcelist=/dev/null
        -o Dir::Etc::sourceparts="$apt_dir/sources.d" -o Dir::State::Lists="$apt_dir/lists")
    # Sources some third-party archive does not offer only cost a warning.
    "${apt[@]}" update >&2 2>/dev/null || true
    (cd "$cache/src" && "${apt[@]}" source --download-only 7zip >&2 2>/dev/null) || return 1
    local tree="$cache/src/tree"
    mkdir -p "$tree"
    tar -xJf "$cache"/src/7zip_*.orig.tar.xz -C "$tree" --strip-components=1
    # As Debian builds it, without the non-free RAR code the source lacks.
    make -C "$tree/CPP/7zip/Bundles/Alone2" -f makefile.gcc -j"$(nproc)" \
        IS_MINGW=1 DISABLE_RAR=1 O=b/mingw MY_MKDIR="mkdir -p" CFLAGS_WARN_WALL= \
        CC=x86_64-w64-mingw32-gcc-posix CXX=x86_64-w64-mingw32-g++-posix \
        RC=x86_64-w64-mingw32-windres >"$cache/build.log" 2>&1 || return 1
    cp "$tree/CPP/7zip/Bundles/Alone2/b/mingw/7zz.exe" "$cache/7zz.exe"
    echo "$cache/7zz.exe"
}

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

echo "== Windows 7-Zip for real extraction"
if [ "${WEXLO_REAL_7ZIP:-1}" != 0 ]; then
    if WEXLO_WIN_7ZIP=$(build_windows_7zip); then
        export WEXLO_WIN_7ZIP
        echo "$WEXLO_WIN_7ZIP"
    else
        echo "could not build it; the real-extraction tests are skipped" >&2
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

echo "== Windows tests under Wine"
ctest --test-dir "$win" --output-on-failure -j2
echo "Windows part: $(($(date +%s) - start)) s"
