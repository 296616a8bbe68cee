#!/usr/bin/env bash
# Installs the Debian package for real, with its maintainer scripts, into a
# throw-away overlay of this machine's root (a private mount namespace with a
# chroot), so that nothing changes on the machine itself. There it checks the
# service user and the starting configuration, runs the program as the
# service does until it has extracted an archive with Debian's 7-Zip, and
# checks that an upgrade keeps an edited configuration, that removal keeps it,
# and that a purge removes it but keeps the user's files.
#   bash scripts/test-package-install.sh wexlo_<version>_amd64.deb
set -euo pipefail
deb=$(realpath "$1")

if [ "${WEXLO_IN_OVERLAY:-}" != 1 ]; then
    [ "$(id -u)" = 0 ] || { echo "SKIP: installing the package needs root" >&2; exit 0; }
    exec env WEXLO_IN_OVERLAY=1 unshare --mount --propagation private bash "$0" "$deb"
fi

work=$(mktemp -d)
mount -t tmpfs tmpfs "$work"
mkdir "$work/upper" "$work/work" "$work/root"
if ! mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/work" "$work/root"; then
    echo "SKIP: no overlay mounts on this machine; the install checks did not run" >&2
    exit 0
fi
new=$work/root
mount -t proc proc "$new/proc"
mount --rbind /dev "$new/dev"
# Nothing of the host's runtime state: in particular no running systemd, so
# the maintainer scripts enable the service but start nothing.
mount -t tmpfs tmpfs "$new/run"
mount -t tmpfs tmpfs "$new/tmp"
cp "$deb" "$new/tmp/wexlo.deb"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
in_root() {
    chroot "$new" "$@"
}
expect_mode() {
    local path=$1 want=$2 got
    got=$(in_root stat -c '%U:%G %a' "$path") || fail "$path missing"
    [ "$got" = "$want" ] || fail "$path is $got, expected $want"
}

state=/var/lib/wexlo
config=$state/config.json

echo "-- install"
in_root dpkg -i /tmp/wexlo.deb >/dev/null
in_root getent passwd wexlo | grep -q ":$state:/usr/sbin/nologin\$" || fail "no system user wexlo"
expect_mode $state "wexlo:wexlo 755"
expect_mode $config "root:wexlo 640"
expect_mode $state/incoming "wexlo:wexlo 2775"
in_root cmp $config /usr/share/wexlo/config.json
[ -L "$new/etc/systemd/system/multi-user.target.wants/wexlo.service" ] || fail "service not enabled"

echo "-- the service's program extracts an archive with the starting configuration"
mkdir -p "$work/fixture/a"
echo hello >"$work/fixture/a/a.txt"
(cd "$work/fixture/a" && 7zz a -bd ../a.zip a.txt >/dev/null)
install -o root -g root -m 0644 "$work/fixture/a.zip" "$new$state/incoming/a.zip"
log=$work/service.log
# As the unit starts it: the service user, its working folder, nothing else.
chroot --userspec=wexlo:wexlo "$new" env -i PATH=/usr/bin:/bin \
    sh -c "cd $state && exec /usr/bin/wexlo" 2>"$log" &
pid=$!
trap 'kill -KILL $pid 2>/dev/null || true' EXIT
# The archive waits out the 10-second stability check first; the margin is
# wide for a busy machine.
for _ in $(seq 240); do
    grep -q '解压完成' "$log" && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.5
done
kill -TERM $pid 2>/dev/null || true
status=0
wait $pid || status=$?
grep -q '解压完成: a.zip' "$log" || { cat "$log" >&2; fail "archive not extracted"; }
[ "$status" = 0 ] || { cat "$log" >&2; fail "stop by SIGTERM: exit status $status"; }
grep -q '程序已退出' "$log" || { cat "$log" >&2; fail "no orderly stop"; }
cmp "$new$state/incoming/a/a.txt" "$work/fixture/a/a.txt" || fail "extracted file differs"

echo "-- upgrade keeps an edited configuration"
sed -i 's/"interval": 5/"interval": 7/' "$new$config"
cp "$new$config" "$work/edited.json"
in_root dpkg -i /tmp/wexlo.deb >/dev/null
cmp "$new$config" "$work/edited.json" || fail "upgrade changed config.json"

echo "-- removal keeps the configuration"
in_root dpkg -r wexlo >/dev/null
[ ! -e "$new/usr/bin/wexlo" ] || fail "program left after removal"
cmp "$new$config" "$work/edited.json" || fail "removal changed config.json"

echo "-- purge removes the configuration, keeps the user's files"
in_root dpkg --purge wexlo >/dev/null
[ ! -e "$new$config" ] || fail "config.json left after purge"
[ -f "$new$state/incoming/a.zip" ] && [ -f "$new$state/incoming/a/a.txt" ] \
    || fail "purge removed the user's files"
if find "$new/etc/systemd" -name 'wexlo*' | grep -q .; then
    fail "service links left after purge"
fi

echo "-- purge with nothing of the user's removes the state folder"
rm -r "$new$state/incoming"
in_root dpkg -i /tmp/wexlo.deb >/dev/null
in_root dpkg --purge wexlo >/dev/null
[ ! -e "$new$state" ] || fail "$state left after purge"
echo "install checks passed"
