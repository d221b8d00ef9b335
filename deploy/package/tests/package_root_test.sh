#!/usr/bin/env bash
# package_root_test.sh install|service <package.deb> <film.mp4>
# Installs the package into a throwaway root, as an administrator would, and checks it there.
# The root is this machine's own file system under an overlay whose changes live in memory
# and vanish with the test (nothing of the machine is changed); systemd-nspawn runs commands
# in it and, for "service", boots it with its own systemd and its own network (loopback only,
# so the server's fixed ports there are its own).
#   install  dpkg -i succeeds; systemd-analyze verify finds nothing in the unit; the service
#            is installed neither enabled nor running; the system user and group exist; the
#            files under /etc are conffiles.
#   service  with a settings file naming one share, a host name and a cache lifetime, and the
#            service enabled, the root boots: the service runs as its user, answers HTTP and
#            discovery on its ports, serves the share (a real client plays a film from it) and
#            nothing outside it, answers the allowed name and refuses others, gives the cache
#            lifetime, logs each line once to the journal and writes no file; its hardening is
#            rated by systemd-analyze security; it is restarted after a crash, not after a
#            settings file it cannot use (status 2), and stops cleanly. Purging the package
#            then takes away its files and the enabling.
# Needs root, systemd-nspawn (systemd-container), curl, ffmpeg and python3.
set -euo pipefail

mode=${1:?usage: package_root_test.sh install|service <package.deb> <film.mp4>}
deb=$(realpath "${2:?package}")
film=$(realpath "${3:?film}")

# The mounts below belong to a mount namespace of this test alone, so they vanish with it.
if [ -z "${ZOV_PACKAGE_ROOT_NAMESPACE:-}" ]; then
  exec env ZOV_PACKAGE_ROOT_NAMESPACE=1 unshare --mount --propagation private "$0" "$@"
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "== $*"; }

[ "$(id -u)" -eq 0 ] || fail "needs root (overlay mounts and systemd-nspawn)"
command -v systemd-nspawn >/dev/null || fail "systemd-nspawn is missing (package systemd-container)"

work=$(mktemp -d /tmp/zov-package-root.XXXXXX)
root=$work/root
nspawn_pid=
leader=

cleanup() {
  local status=$?
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
    kill -TERM "$nspawn_pid" 2>/dev/null || true  # the container powers off
    for _ in $(seq 1 60); do
      kill -0 "$nspawn_pid" 2>/dev/null || break
      sleep 0.5
    done
    kill -KILL "$nspawn_pid" 2>/dev/null || true
    wait "$nspawn_pid" 2>/dev/null || true
  fi
  umount -R "$work" 2>/dev/null || umount -l "$work" 2>/dev/null || true
  rmdir "$work" 2>/dev/null || true
  exit "$status"
}
trap cleanup EXIT

mount -t tmpfs -o size=1g zov-package-root "$work"
mkdir "$work/upper" "$work/overlay-work" "$root"
mount -t overlay zov-package-root \
  -o "lowerdir=/,upperdir=$work/upper,workdir=$work/overlay-work" "$root"
# A machine id of its own, so that the root's journal is not taken for this machine's.
systemd-id128 new >"$root/etc/machine-id"
install -m 0644 "$deb" "$root/var/tmp/zovmediaserver.deb"

nspawn_options=(--quiet --directory="$root" --machine="zov-package-$mode" --register=no
  --keep-unit --link-journal=no --private-network)
# A command run in the root while it is not booted ("Attempted to remove disk file system"
# is nspawn's own notice as it leaves a directory of / and means nothing here).
in_root() {
  systemd-nspawn "${nspawn_options[@]}" --console=pipe "$@" 2> >(grep -v 'Attempted to remove disk file system' >&2)
}
# A command in the booted root: its namespaces, its systemd.
in_booted() { nsenter --target "$leader" --mount --uts --ipc --net --pid "$@"; }
# A command of this machine on the booted root's network.
on_network() { nsenter --target "$leader" --net "$@"; }

step "dpkg -i"
in_root dpkg -i /var/tmp/zovmediaserver.deb >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg -i failed"; }

if [ "$mode" = install ]; then
  step "systemd-analyze verify"
  verify=$(in_root systemd-analyze verify zovmediaserver.service 2>&1) ||
    fail "systemd-analyze verify: $verify"
  [ -z "$verify" ] || fail "systemd-analyze verify said: $verify"

  step "installed, neither enabled nor started"
  enabled=$(in_root systemctl is-enabled zovmediaserver.service || true)
  [ "$enabled" = disabled ] || fail "the service is $(printf %q "$enabled") after installing"
  [ ! -e "$root/etc/systemd/system/multi-user.target.wants/zovmediaserver.service" ] ||
    fail "installing enabled the service"

  step "the system user"
  user=$(chroot "$root" getent passwd zovmediaserver) || fail "no user zovmediaserver"
  IFS=: read -r _ _ uid gid _ home shell <<<"$user"
  [ "$uid" -lt 1000 ] || fail "zovmediaserver is not a system user (uid $uid)"
  [ "$(chroot "$root" getent group "$gid" | cut -d: -f1)" = zovmediaserver ] ||
    fail "the user's group is not zovmediaserver"
  [ "$home" = /nonexistent ] || fail "the user's home is $home"
  [ "$shell" = /usr/sbin/nologin ] || fail "the user's shell is $shell"

  step "conffiles"
  conffiles=$(in_root dpkg-query -W -f='${Conffiles}\n' zovmediaserver | awk 'NF {print $1}')
  [ "$conffiles" = "$(printf '%s\n' /etc/xdg/autostart/zovmediaserver.desktop \
    /etc/zovmediaserver/zovmediaserver.conf)" ] || fail "conffiles are: $conffiles"
  echo "PASS"
  exit 0
fi
[ "$mode" = service ] || fail "unknown mode $mode"

step "the administrator's settings and the shares"
install -d -m 0755 "$root/srv/zov-films/Films" "$root/srv/zov-secret"
install -m 0644 "$film" "$root/srv/zov-films/Films/film.mp4"
install -m 0644 "$film" "$root/srv/zov-secret/secret.mp4"
cat >"$root/etc/zovmediaserver/zovmediaserver.conf" <<'EOF'
# The test's settings.
share = /srv/zov-films
allow-host = films.test
cache-max-age = 7
EOF
# The units this machine enables for itself stay off in the root, so that it boots to little
# more than the service; then the administrator enables the service.
rm -f "$root"/etc/systemd/system/*.wants/*
in_root systemctl enable zovmediaserver.service >/dev/null 2>&1
[ -L "$root/etc/systemd/system/multi-user.target.wants/zovmediaserver.service" ] ||
  fail "systemctl enable made no link"

step "boot"
systemd-nspawn "${nspawn_options[@]}" --console=passive --boot -- \
  systemd.unit=multi-user.target >"$work/boot.log" 2>&1 &
nspawn_pid=$!
for _ in $(seq 1 100); do
  for child in $(cat /proc/"$nspawn_pid"/task/*/children 2>/dev/null); do
    [ "$(cat /proc/"$child"/comm 2>/dev/null)" = systemd ] && leader=$child
  done
  [ -n "$leader" ] && break
  sleep 0.2
done
[ -n "$leader" ] || { cat "$work/boot.log"; fail "the root did not boot"; }

unit() { in_booted systemctl show zovmediaserver.service --value --property="$1"; }
journal() { in_booted journalctl --quiet --unit=zovmediaserver.service --output=cat; }
report() {
  echo "--- systemctl status" >&2
  in_booted systemctl status zovmediaserver.service --no-pager >&2 || true
  echo "--- journal" >&2
  journal >&2 || true
}
check() {
  if ! eval "$1"; then
    report
    fail "$2"
  fi
}
# Waits (bounded) until the service runs and HTTP answers.
wait_serving() {
  for _ in $(seq 1 100); do
    if [ "$(unit ActiveState)" = active ] &&
      on_network curl -s -o /dev/null -m 2 http://127.0.0.1:8064/system/getSystemInfo; then
      return 0
    fi
    sleep 0.2
  done
  return 1
}
check wait_serving "the enabled service did not start at boot and serve"

step "runs as its own user"
main_pid=$(unit MainPID)
check '[ "$(in_booted stat -c %U /proc/"$main_pid")" = zovmediaserver ]' \
  "the server does not run as zovmediaserver"

step "answers on its ports"
# post <path> <body>: the reply's status and body, as "<status> <body>".
post() {
  local status
  status=$(on_network curl -s -m 10 -o "$work/reply" -w '%{http_code}' --data-binary "$2" \
    "http://127.0.0.1:8064$1")
  echo "$status $(cat "$work/reply")"
}
code() { on_network curl -s -m 10 -o /dev/null -w '%{http_code}' "$@"; }
check '[ "$(code http://127.0.0.1:8064/system/getSystemInfo)" = 200 ]' "getSystemInfo failed"
discovery=$(on_network /usr/bin/python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(5)
s.sendto(b"hello", ("127.0.0.1", 8065))
print(s.recvfrom(4096)[0].decode())')
check '[ "$discovery" = "{\"port\":\"8064\",\"system\":\"linux\"}" ]' \
  "discovery answered: $discovery"

step "the settings file's host name"
check '[ "$(code -H "Host: films.test:8064" http://127.0.0.1:8064/system/getSystemInfo)" = 200 ]' \
  "the allowed name films.test is refused"
check '[ "$(code -H "Host: other.test:8064" http://127.0.0.1:8064/system/getSystemInfo)" = 403 ]' \
  "a name that is not allowed is answered"

step "the settings file's share, and nothing else"
shares='200 {"status":200,"data":[{"label":"/srv/zov-films","path":"/srv/zov-films","last":false}]}'
listing=$(post /system/getDirectoryContent '{"path":""}')
check '[ "$listing" = "$shares" ]' "the shares listed are: $listing"
listing=$(post /system/getDirectoryContent '{"path":"/srv/zov-films"}')
check '[[ "$listing" == "200 "*"\"path\":\"/srv/zov-films/Films\""* ]]' \
  "the share's folder is not listed: $listing"
for outside in /srv/zov-secret /home /etc /; do
  reply=$(post /system/getDirectoryContent "{\"path\":\"$outside\"}")
  check '[ "$reply" = "200 " ]' "$outside outside the share was listed: $reply"
done
reply=$(post /media/getMediaInfo '{"path":"/srv/zov-secret/secret.mp4"}')
check '[ "$reply" = "200 " ]' "a film outside the share was offered: $reply"

step "a film of the share plays, with the settings file's cache lifetime"
reply=$(post /media/getMediaInfo '{"path":"/srv/zov-films/Films/film.mp4"}')
playlist=$(sed -n 's|.*"uri":"http://[^/]*\(/media/vod/[^"]*\)".*|\1|p' <<<"$reply")
check '[ -n "$playlist" ]' "getMediaInfo answered: $reply"
headers=$(on_network curl -s -m 10 -D - -o /dev/null "http://127.0.0.1:8064$playlist")
check 'grep -qi "^Cache-Control: public, max-age=7" <<<"$headers"' \
  "the playlist's cache lifetime is not the settings file's: $headers"
played=$(on_network ffmpeg -nostdin -v error -i "http://127.0.0.1:8064$playlist" -c copy \
  -f null - 2>&1) || fail "ffmpeg could not play the film: $played"
check '[ -z "$played" ]' "ffmpeg said: $played"

step "the journal has each line once, and no log file was written"
check '[ "$(journal | grep -c "sharing /srv/zov-films$")" = 1 ]' \
  "the start-up line is not in the journal once"
check '[ "$(journal | grep -c "Refused the path \"/srv/zov-secret\": outside the shared folders")" = 1 ]' \
  "the refusal is not in the journal once"
written=$(find "$work/upper" -name myeasylog.log)
check '[ -z "$written" ]' "the service wrote a log file: $written"

step "hardening"
exposure=$(in_booted systemd-analyze security zovmediaserver.service --no-pager 2>&1 |
  sed -n 's/.*Overall exposure level for zovmediaserver.service: \([0-9.]*\).*/\1/p')
echo "exposure: $exposure"
check 'awk -v e="$exposure" "BEGIN { exit !(e != \"\" && e <= 2.0) }"' \
  "systemd-analyze security rates the service at $exposure (at most 2.0 expected)"

step "restarted after a crash"
in_booted systemctl kill --signal=SIGSEGV zovmediaserver.service
for _ in $(seq 1 150); do
  [ "$(unit NRestarts)" = 1 ] && [ "$(unit MainPID)" != "$main_pid" ] && break
  sleep 0.2
done
check '[ "$(unit NRestarts)" = 1 ]' "the crashed service was not restarted"
check wait_serving "the restarted service does not serve"

step "a settings file it cannot use ends it with status 2, not retried"
echo "share = zov-films" >>"$root/etc/zovmediaserver/zovmediaserver.conf"
in_booted systemctl restart zovmediaserver.service 2>/dev/null || true
for _ in $(seq 1 100); do
  [ "$(unit ActiveState)" = failed ] && break
  sleep 0.2
done
check '[ "$(unit ActiveState)" = failed ] && [ "$(unit ExecMainStatus)" = 2 ]' \
  "the service did not fail with status 2"
restarts=$(unit NRestarts)
sleep 11  # longer than RestartSec: a retry would have come
check '[ "$(unit ActiveState)" = failed ] && [ "$(unit NRestarts)" = "$restarts" ]' \
  "the service was retried after a settings error"
log=$(journal)
check 'grep -q "zovmediaserver.conf:5: a shared folder must be an absolute path: zov-films" <<<"$log"' \
  "the journal does not name the settings file's line"

step "stops cleanly"
sed -i '$d' "$root/etc/zovmediaserver/zovmediaserver.conf"
in_booted systemctl reset-failed zovmediaserver.service
in_booted systemctl start zovmediaserver.service
check wait_serving "the service did not start again"
in_booted systemctl stop zovmediaserver.service
check '[ "$(unit ActiveState)" = inactive ] && [ "$(unit Result)" = success ]' \
  "the service did not stop cleanly (result $(unit Result), status $(unit ExecMainStatus))"

step "power off"
kill -TERM "$nspawn_pid"
for _ in $(seq 1 120); do
  kill -0 "$nspawn_pid" 2>/dev/null || break
  sleep 0.5
done
wait "$nspawn_pid" 2>/dev/null || true
kill -0 "$nspawn_pid" 2>/dev/null && fail "the root did not power off"
nspawn_pid=

step "dpkg --purge"
in_root dpkg --purge zovmediaserver >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log"; fail "dpkg --purge failed"; }
for gone in /etc/zovmediaserver /etc/xdg/autostart/zovmediaserver.desktop \
  /etc/systemd/system/multi-user.target.wants/zovmediaserver.service \
  /lib/systemd/system/zovmediaserver.service /usr/bin/ZovMediaServerApp \
  /usr/lib/libZovMediaServer.so; do
  [ ! -e "$root$gone" ] && [ ! -L "$root$gone" ] || fail "$gone is left after the purge"
done
echo "PASS"
