# Helpers of the end-to-end benchmark scripts (sourced, not run): medians and ratios, the
# server started headless on 127.0.0.1:8064 in a scratch folder, its CPU time, system calls and
# memory from /proc, and curl fetches of its channels. The sourcing script sets $scratch before
# starting a server.

port=8064
base=http://127.0.0.1:$port
server_pid=

die() { echo "$(basename "$0"): $*" >&2; exit 1; }

median() {  # of the numbers on stdin
    sort -g | awk '{ v[NR] = $1 } END {
        if (NR == 0) { print "nan"; exit }
        printf "%.15g\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ms() { awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }'; }  # seconds -> ms text
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "nan" }'; }
ratio2() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "nan" }'; }
channel_id() { printf %s "$1" | md5sum | cut -c1-32; }

# A listening TCP socket or a bound UDP socket on a port, from the kernel's own tables.
tcp_listen_inode() {
    awk -v p="$(printf ':%04X' "$1")" '$4 == "0A" && substr($2, length($2) - 4) == p { print $10 }' \
        /proc/net/tcp /proc/net/tcp6 2>/dev/null | head -n1
}
udp_bound() {
    awk -v p="$(printf ':%04X' "$1")" 'substr($2, length($2) - 4) == p { f = 1 } END { exit !f }' \
        /proc/net/udp /proc/net/udp6 2>/dev/null
}
owns_socket() { ls -l "/proc/$1/fd" 2>/dev/null | grep -q "socket:\[$2\]"; }
check_ports_free() {
    [[ -z $(tcp_listen_inode $port) ]] || die "port $port is in use; stop whatever listens there first"
    udp_bound $((port + 1)) && die "UDP port $((port + 1)) is in use; stop whatever uses it first"
    return 0
}

# CPU time of every thread of the server: scheduler nanoseconds, and utime + stime ticks.
cpu_ns() { cat /proc/"$server_pid"/task/*/schedstat | awk '{ s += $1 } END { printf "%.0f", s }'; }
cpu_ticks() { sed 's/.*) //' /proc/"$server_pid"/stat | awk '{ print $12, $13 }'; }  # utime stime
# System calls of the read and write families (read, pread, recv...; write, writev, send...).
syscalls() { awk '$1 == "syscr:" { r = $2 } $1 == "syscw:" { w = $2 } END { print r, w }' /proc/"$server_pid"/io; }
status_kb() { awk -v k="$1:" '$1 == k { print $2 }' /proc/"$server_pid"/status; }
# Peak RSS of one phase: VmHWM is reset to the current RSS when the phase starts.
reset_peak() { echo 5 >"/proc/$server_pid/clear_refs"; }

fmt='%{http_code} %{size_download} %{time_starttransfer} %{time_total}\n'
# Checks curl's per-transfer lines (code, bytes, ttfb, total) on stdin: all 200, all non-empty.
check_ok() {
    awk -v what="$1" '$1 != 200 || $2 == 0 { print "bench: " what ": HTTP " $1 ", " $2 " bytes" > "/dev/stderr"; bad = 1 }
        END { exit bad }'
}
# getMediaInfo for a new path; fails unless the reply names the channel of that path.
open_channel() {
    local reply
    reply=$(curl -sf -X POST --data "{\"path\":\"$1\"}" "$base/media/getMediaInfo")
    [[ $reply == *"/media/vod/$(channel_id "$1")/"* ]] || die "getMediaInfo($1) answered '$reply'"
}
new_path() {  # file name: a hard link (or copy) of the file; a new path is a new channel
    local path=$scratch/$2.mp4
    ln "$1" "$path" 2>/dev/null || cp "$1" "$path"
    printf %s "$path"
}
# One keep-alive connection fetching the given segment indices of a channel in order.
fetch_segments() {
    local id=$1 args=() n
    shift
    for n in "$@"; do args+=(-o /dev/null "$base/media/vod/$id/$n.ts"); done
    curl -s -w "$fmt" "${args[@]}"
}

# Starts the program headless (no display, no session bus, no terminal) in the scratch
# folder, where it logs, sharing the benchmark data folder $data (builds that know no shares
# ignore the option); name=value words after the program go into its environment.
start_server() {
    local program=$1 inode
    shift
    (cd "$scratch" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS "$@" \
        "$program" --share "$data" </dev/null >"$scratch/server.out" 2>&1) &
    server_pid=$!
    for _ in $(seq 100); do
        inode=$(tcp_listen_inode $port)
        [[ -n $inode ]] && break
        kill -0 "$server_pid" 2>/dev/null || die "the server exited: $(cat "$scratch/server.out")"
        sleep 0.1
    done
    owns_socket "$server_pid" "$inode" || die "port $port is not the started server's"
}
stop_server() {
    kill -TERM "$server_pid"
    wait "$server_pid" 2>/dev/null || true
    server_pid=
    for _ in $(seq 100); do [[ -z $(tcp_listen_inode $port) ]] && break; sleep 0.1; done
}
stop_server_if_running() {
    if [[ -n $server_pid ]] && kill -0 "$server_pid" 2>/dev/null; then
        kill -TERM "$server_pid"
        for _ in $(seq 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
        kill -0 "$server_pid" 2>/dev/null && echo "bench: server $server_pid ignored SIGTERM" >&2
    fi
    return 0
}
