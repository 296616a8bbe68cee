#!/usr/bin/env bash
# Installs the Debian package for real, with its maintainer scripts, into
# throw-away overlays of this machine's root inside a private mount namespace,
# so that nothing changes on the machine itself:
#  1. in a chroot: the service user, the starting configuration and its
#     rights, the enabled unit; an upgrade keeps an edited configuration,
#     removal keeps it, a purge removes it but keeps the user's files;
#  2. in a container booted with systemd (service_probe.sh): the service
#     starts with its hardening, extracts with Debian's 7-Zip, and a stop
#     during an extraction lets that extraction finish.
#   bash tests/packaging/install_test.sh wexlo_<version>_amd64.deb
# Needs root; says SKIP where the machine allows no overlay or container.
set -euo pipefail
deb=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

if [ "${WEXLO_IN_NAMESPACE:-}" != 1 ]; then
    [ "$(id -u)" = 0 ] || { echo "SKIP: installing the package needs root" >&2; exit 0; }
    exec env WEXLO_IN_NAMESPACE=1 unshare --mount --propagation private bash "$0" "$deb"
fi

work=$(mktemp -d)
mount -t tmpfs tmpfs "$work"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Makes $work/NAME a writable overlay of the root, with the package in /root.
overlay_root() {
    local dir=$work/$1
    mkdir -p "$dir/upper" "$dir/work" "$dir/root"
    mount -t overlay overlay -o "lowerdir=/,upperdir=$dir/upper,workdir=$dir/work" "$dir/root" \
        || return 1
    cp "$deb" "$dir/root/root/wexlo.deb"
}

echo "-- maintainer scripts"
overlay_root chroot || { echo "SKIP: no overlay mounts here; the install checks did not run" >&2; exit 0; }
new=$work/chroot/root
mount -t proc proc "$new/proc"
mount --rbind /dev "$new/dev"
# None of the host's runtime state: no running systemd, so the maintainer
# scripts enable the service but start nothing.
mount -t tmpfs tmpfs "$new/run"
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

in_root dpkg -i /root/wexlo.deb >/dev/null 2>&1 || fail "dpkg -i"
in_root getent passwd wexlo | grep -q ":$state:/usr/sbin/nologin\$" || fail "no system user wexlo"
expect_mode $state "wexlo:wexlo 755"
expect_mode $config "root:wexlo 640"
expect_mode $state/incoming "wexlo:wexlo 2775"
in_root cmp $config /usr/share/wexlo/config.json
[ -L "$new/etc/systemd/system/multi-user.target.wants/wexlo.service" ] || fail "service not enabled"

sed -i 's/"interval": 5/"interval": 7/' "$new$config"
cp "$new$config" "$work/edited.json"
echo data >"$new$state/incoming/user-file"
in_root dpkg -i /root/wexlo.deb >/dev/null 2>&1 || fail "upgrade"
cmp "$new$config" "$work/edited.json" || fail "upgrade changed config.json"

in_root dpkg -r wexlo >/dev/null 2>&1 || fail "dpkg -r"
[ ! -e "$new/usr/bin/wexlo" ] || fail "program left after removal"
cmp "$new$config" "$work/edited.json" || fail "removal changed config.json"

in_root dpkg --purge wexlo >/dev/null 2>&1 || fail "dpkg --purge"
[ ! -e "$new$config" ] || fail "config.json left after purge"
[ -f "$new$state/incoming/user-file" ] || fail "purge removed the user's files"
if find "$new/etc/systemd" -name 'wexlo*' | grep -q .; then
    fail "service links left after purge"
fi

rm "$new$state/incoming/user-file"
in_root dpkg -i /root/wexlo.deb >/dev/null 2>&1 || fail "reinstall"
in_root dpkg --purge wexlo >/dev/null 2>&1 || fail "second purge"
[ ! -e "$new$state" ] || fail "$state left after a purge with no user files"
echo "install, upgrade, removal and purge as expected"

echo "-- the service under systemd"
if ! command -v systemd-nspawn >/dev/null; then
    echo "SKIP: no systemd-nspawn; the service checks did not run" >&2
    exit 0
fi
overlay_root boot
new=$work/boot/root
cp "$here/service_probe.sh" "$new/root/service_probe.sh"
cat >"$new/etc/systemd/system/wexlo-probe.service" <<'EOF'
[Unit]
After=multi-user.target
[Service]
Type=oneshot
ExecStart=/bin/bash /root/service_probe.sh
StandardOutput=file:/root/probe.log
StandardError=inherit
ExecStopPost=/bin/systemctl --no-block poweroff
[Install]
WantedBy=multi-user.target
EOF
ln -s /etc/systemd/system/wexlo-probe.service "$new/etc/systemd/system/multi-user.target.wants/"
# A container image's rule against starting services would stop the package
# from starting its own; the container gets a machine id of its own.
rm -f "$new/usr/sbin/policy-rc.d" "$new/etc/machine-id"
# systemd-nspawn keeps its state in /run, which it wants to be a tmpfs.
mount -t tmpfs tmpfs /run
timeout 600 systemd-nspawn --quiet --boot --register=no --keep-unit --link-journal=no \
    --console=pipe -D "$new" </dev/null >"$work/boot.log" 2>&1 || true
if [ ! -e "$new/root/probe.log" ]; then
    tail -n 20 "$work/boot.log" >&2
    echo "SKIP: no container could be booted here; the service checks did not run" >&2
    exit 0
fi
cat "$new/root/probe.log"
grep -qx 'PASS' "$new/root/probe.log" || fail "service checks"
