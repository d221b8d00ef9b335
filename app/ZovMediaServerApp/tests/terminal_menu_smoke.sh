#!/usr/bin/env bash
# Smoke run of the terminal menu, read back as text from a tmux pane (no screenshots): the
# program is started on a terminal with a private session bus on which no screen saver answers
# yet, so its sleep entry must offer to start preventing sleep; then a mock screen saver comes
# up, the entry is chosen three times, then "exit".
# Usage: terminal_menu_smoke.sh <program> <mock template>
set -euo pipefail
program=$1
template=$2

work=$(mktemp -d /tmp/zov-menu-smoke-XXXXXX)
bus_pid=
mock_pid=
cleanup() {
  tmux -S "$work/tmux" kill-server 2>/dev/null || true
  [ -n "$mock_pid" ] && kill "$mock_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- pane ---" >&2
  pane >&2 || true
  echo "--- mock calls ---" >&2
  cat "$work/mock.log" >&2 || true
  exit 1
}

pane() { tmux -S "$work/tmux" capture-pane -p -S - -t smoke; }

# Waits (bounded) until the pane shows `text` at least `count` times.
wait_for() {
  local text=$1 count=${2:-1} i
  for i in $(seq 1 200); do
    if [ "$(pane | grep -cF -- "$text" || true)" -ge "$count" ]; then
      return 0
    fi
    sleep 0.1
  done
  fail "the pane never showed \"$text\" $count time(s)"
}

dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4 \
  3>"$work/bus.address" 4>"$work/bus.pid" 2>/dev/null
address=$(head -n1 "$work/bus.address")
bus_pid=$(head -n1 "$work/bus.pid")
tmux -S "$work/tmux" -f /dev/null new-session -d -s smoke -x 200 -y 50 \
  "env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS='$address' '$program';
   echo \"program exit status \$?\"; sleep 600"

wait_for "menu on the terminal"
wait_for "ZovMediaServer: serving "
pane | grep -qF "http://127.0.0.1:8064/" || fail "the start-up line names no loopback address"
wait_for "1  start preventing systemsleep"
wait_for "choose a number:"

DBUS_SESSION_BUS_ADDRESS=$address /usr/bin/python3 -m dbusmock --session -t "$template" \
  -l "$work/mock.log" &
mock_pid=$!
for i in $(seq 1 300); do
  if dbus-send --bus="$address" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.ScreenSaver 2>/dev/null |
     grep -q 'boolean true'; then
    break
  fi
  [ "$i" -eq 300 ] && fail "the mock screen saver never took its name"
  sleep 0.1
done

tmux -S "$work/tmux" send-keys -t smoke 1 Enter
wait_for "1  stop preventing systemsleep"

tmux -S "$work/tmux" send-keys -t smoke 1 Enter
wait_for "1  start preventing systemsleep" 2

tmux -S "$work/tmux" send-keys -t smoke 1 Enter
wait_for "1  stop preventing systemsleep" 2

tmux -S "$work/tmux" send-keys -t smoke 3 Enter
wait_for "program exit status"
pane | grep -qF "Zov Exit" || fail "no \"Zov Exit\" log line"
pane | grep -qF "program exit status 0" || fail "the program did not exit with 0"

calls=$(cut -d' ' -f2- "$work/mock.log")
expected='Inhibit "ZovMediaServerApp" "ZovMediaServer prevent system sleep"
UnInhibit 2147483690
Inhibit "ZovMediaServerApp" "ZovMediaServer prevent system sleep"'
[ "$calls" = "$expected" ] || fail "unexpected screen-saver calls"
echo "terminal menu smoke run passed"
