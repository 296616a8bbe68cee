#!/bin/bash
# Runs inside a container booted with systemd (see install_test.sh), as a
# unit of its own after boot: installs the package as a user would and checks
# the service. Prints PASS as its last line when every check held.
set -euo pipefail

fail() {
    echo "FAIL: $*"
    journalctl -u wexlo --no-pager -o cat || true
    exit 1
}
# The service's journal; only that of one run once $run names it.
run=
journal() {
    journalctl -u wexlo --no-pager -o cat ${run:+_SYSTEMD_INVOCATION_ID=$run}
}
# Waits up to the given number of seconds for a journal line of the service
# matching the pattern.
wait_for_line() {
    local pattern=$1 seconds=$2
    for _ in $(seq $((seconds * 2))); do
        journal | grep -q -- "$pattern" && return 0
        sleep 0.5
    done
    fail "no line matching $pattern within $seconds s"
}
incoming=/var/lib/wexlo/incoming
config=/var/lib/wexlo/config.json

echo "-- the package starts the service with the starting configuration"
dpkg -i /root/wexlo.deb
wait_for_line '定时任务已启动' 120
[ "$(systemctl is-active wexlo)" = active ] || fail "service not active"
journal | grep -q '7-Zip: /usr/bin/7zz' || fail "starting configuration not used"

echo "-- a stop during an extraction lets it finish"
# A 7-Zip that extracts slowly, so that the stop arrives while it runs; a
# signal to the whole group would end its sleep and fail the extraction.
cat >/usr/local/bin/slow-7zz <<'EOF'
#!/bin/sh
[ "$1" = x ] && sleep 15
exec /usr/bin/7zz "$@"
EOF
chmod 755 /usr/local/bin/slow-7zz
sed -i -e 's|"/usr/bin/7zz"|"/usr/local/bin/slow-7zz"|' \
    -e 's|"file_stable_seconds": 10|"file_stable_seconds": 0|' $config
mkdir -p /root/fixture
echo hello >/root/fixture/a.txt
(cd /root/fixture && 7zz a -bd $incoming/a.zip a.txt >/dev/null)
systemctl restart wexlo
run=$(systemctl show -P InvocationID wexlo)
wait_for_line '无内部目录，创建子目录' 120
sleep 2
systemctl stop wexlo
journal | tail -n 5
lines=$(journal | grep -nE '收到退出信号|解压完成: a.zip|程序已退出' | cut -d: -f2- \
    | sed 's/^[0-9/]* [0-9:]* //' | tr '\n' '|')
[ "$lines" = '收到退出信号，正在停止...|解压完成: a.zip → /var/lib/wexlo/incoming/a|程序已退出|' ] \
    || fail "stop did not wait for the extraction: $lines"
cmp $incoming/a/a.txt /root/fixture/a.txt || fail "extracted file differs"
[ "$(systemctl show -P Result wexlo)" = success ] || fail "service did not stop cleanly"
echo PASS
