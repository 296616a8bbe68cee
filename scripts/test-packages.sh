#!/usr/bin/env bash
# Builds the packages with scripts/package.sh and checks them: the Debian
# package's files, dependency and unit; its program's first run; the unit as
# systemd reads it; the package installed, run as a service and removed
# (tests/packaging/install_test.sh); the Windows zip's contents and its
# program's first run under Wine.
#   bash scripts/test-packages.sh [package-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/package}")
source "$root/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}" dpkg-dev systemd systemd-container adduser util-linux unzip wine wine64

version=$(sed -n 's/^project(wexlo VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "no version in CMakeLists.txt" >&2; exit 1; }

bash "$root/scripts/package.sh" "$out"
deb="$out/wexlo_${version}-1_amd64.deb"
zip="$out/wexlo-${version}-windows-x64.zip"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Asserts that the text on standard input has a line matching the pattern.
has_line() {
    local what=$1 pattern=$2 text
    text=$(cat)
    grep -qE -- "$pattern" <<<"$text" || {
        echo "$text" >&2
        fail "$what: no line matching $pattern"
    }
}

# Runs the command in the given folder, which has no config.json, and checks
# the first run: status 0, the 277-byte template and its guide, the two lines
# on standard output.
check_first_run() {
    local what=$1 dir=$2
    shift 2
    mkdir -p "$dir"
    (cd "$dir" && "$@" >stdout 2>stderr) || fail "$what: first run exit status $?"
    [ "$(stat -c %s "$dir/config.json")" = 277 ] || fail "$what: template is not 277 bytes"
    [ -s "$dir/config.json.md" ] || fail "$what: no guide"
    has_line "$what" '^配置文件模板已生成: config.json$' <"$dir/stdout"
    has_line "$what" '^配置说明: config.json.md$' <"$dir/stdout"
    echo "$what: first run wrote the template"
}

echo "== Debian package: control data and files"
info=$(dpkg-deb -I "$deb")
has_line "control" '^ Package: wexlo$' <<<"$info"
has_line "control" "^ Version: ${version}-1\$" <<<"$info"
has_line "control" '^ Depends: (.*, )?7zip(,|$)' <<<"$info"
for script in postinst prerm postrm; do
    has_line "control" "^ .* $script " <<<"$info"
done
# scripts/package.sh names no install prefix: the files are under /usr all
# the same, where the unit and the maintainer scripts look for them.
files=$(dpkg-deb -c "$deb")
for path in usr/bin/wexlo usr/lib/systemd/system/wexlo.service \
    usr/share/doc/wexlo/README.md usr/share/wexlo/config.json; do
    has_line "contents" " \./$path\$" <<<"$files"
done
echo "$deb: files, dependency and maintainer scripts present"

echo "== Debian package: first run of the unpacked program"
dpkg -x "$deb" "$scratch/root"
check_first_run "wexlo" "$scratch/first-run" "$scratch/root/usr/bin/wexlo"

echo "== Debian package: the unit as systemd reads it"
# The verification needs the units the service depends on: take the system's
# beside the package's. Warnings count as failures too.
cp -an /usr/lib/systemd/system/. "$scratch/root/usr/lib/systemd/system/"
verify=$(systemd-analyze verify --man=no --root="$scratch/root" wexlo.service 2>&1) \
    || fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify: $verify"
unit="$scratch/root/usr/lib/systemd/system/wexlo.service"
for setting in 'ExecStart=/usr/bin/wexlo' 'WorkingDirectory=/var/lib/wexlo' 'User=wexlo' \
    'Restart=on-failure' 'KillMode=mixed'; do
    has_line "unit" "^$setting\$" <"$unit"
done
echo "wexlo.service verified"

echo "== Debian package: install, run, upgrade, remove and purge"
bash "$root/tests/packaging/install_test.sh" "$deb"

echo "== Windows archive"
listing=$(unzip -Z1 "$zip")
for path in wexlo.exe README.md; do
    has_line "zip" "^$path\$" <<<"$listing"
done
unzip -q "$zip" -d "$scratch/zip"
source "$root/scripts/wine.sh"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$scratch"' EXIT
start_wine
# Started as the README's scheduled task starts it: by cmd.exe in the
# program's folder, the log appended to a file there.
check_first_run "wexlo.exe" "$scratch/zip" wine cmd /c 'wexlo.exe 2>>wexlo.log'
has_line "wexlo.log" '首次运行已生成配置文件' <"$scratch/zip/wexlo.log"
echo "Packages: all checks passed"
