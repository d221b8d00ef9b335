#!/usr/bin/env bash
# Many screens on one film: the built ZovMediaServerApp on 127.0.0.1:8064 serving the
# 1080p, 6.35 Mbit/s, 3-minute file of bench/hls_bench.sh, read by 100 screens at once
# straight from the server (the baseline) and through Debian's nginx with the configuration
# of deploy/nginx/ (from a temporary prefix, on 127.0.0.1:8080), in the same run, one run
# after the other, three times. Every screen is one kept-alive wrk connection that asks for
# the film's next segment as soon as it has the last (a crowd at its worst: 100 screens
# playing in real time ask for some 17 segments a second). Prints, for each way, the
# segments delivered per second, the server's CPU time per delivered segment, the share of
# the delivered segments that reached the server, and nginx's own CPU per segment; then the
# ratios of the medians. Asserts nothing. Run by hand, never by CTest; on a shared machine
# inside a network namespace of its own (unshare -n, with lo up):
#
#   cmake --build build/release -j2 --target ZovMediaServerApp
#   bench/cache_proxy_bench.sh [build folder, default build/release]
#
# Settings (environment): PROXY_BENCH_SCREENS (default 100), PROXY_BENCH_THREADS wrk threads
# (default 4), PROXY_BENCH_SECONDS per run (default 10), PROXY_BENCH_RUNS (default 3). Needs
# nginx, wrk, curl and ffmpeg (Debian packages). The cache lives in a temporary folder under
# <build>/bench-data and goes with it. Every load is bounded in time and stays on loopback.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)
# Physical paths: the server resolves the paths it is given, and a channel is named by the
# resolved one.
build=$(cd "${1:-$here/../build/release}" && pwd -P)
screens=${PROXY_BENCH_SCREENS:-100}
threads=${PROXY_BENCH_THREADS:-4}
seconds=${PROXY_BENCH_SECONDS:-10}
runs=${PROXY_BENCH_RUNS:-3}
app=$build/bin/ZovMediaServerApp
media=$build/bench-data/hls_bench_1080p_180s.mp4
nginx=/usr/sbin/nginx
port=8064
proxy_port=8080

die() { echo "cache_proxy_bench: $*" >&2; exit 1; }

for tool in wrk curl md5sum; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup.sh test installs it)"
done
[[ -x $nginx ]] || die "nginx is missing (scripts/setup.sh test installs it)"
[[ -x $app ]] || die "$app is missing; build it with: cmake --build $build -j2 --target ZovMediaServerApp"
[[ -s $media ]] || HLS_BENCH_MEDIA_ONLY=1 "$here/hls_bench.sh" "$build"
for p in $port $proxy_port; do
    ! curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$p/" || die "port $p is in use; stop whatever listens there first"
done

scratch=$(mktemp -d "$build/bench-data/proxy.XXXXXX")
server_pid= proxy_pid=
cleanup() {
    [[ -n $proxy_pid ]] && kill -QUIT "$proxy_pid" 2>/dev/null && wait "$proxy_pid" 2>/dev/null
    [[ -n $server_pid ]] && kill -TERM "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

wait_for_port() {  # port pid what
    for _ in $(seq 100); do
        curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$1/" && return 0
        kill -0 "$2" 2>/dev/null || die "$3 exited: $(cat "$scratch/$3.out")"
        sleep 0.1
    done
    die "$3 does not listen on port $1"
}

# The server, headless, with its default cache lifetime (60 s), sharing the benchmark's data
# folder; it logs every request into its working folder.
mkdir "$scratch/server"
(cd "$scratch/server" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
    "$app" --share "$build/bench-data" </dev/null >"$scratch/server.out" 2>&1) &
server_pid=$!
wait_for_port $port "$server_pid" server

# nginx: the deploy configuration with its cache in the prefix, as Debian's nginx.conf
# would include it (worker_processes auto), every file it writes in the prefix.
prefix=$scratch/nginx
mkdir "$prefix"
sed -e "s|/var/lib/nginx/zovmediaserver|$prefix/cache|" \
    -e "s|listen 8080;|listen 127.0.0.1:$proxy_port;|" \
    "$source_dir/deploy/nginx/zovmediaserver.conf" >"$prefix/zovmediaserver.conf"
grep -q "$prefix/cache" "$prefix/zovmediaserver.conf" && grep -q "listen 127.0.0.1:$proxy_port;" \
    "$prefix/zovmediaserver.conf" || die "deploy/nginx/zovmediaserver.conf no longer has its cache path or port"
{
    echo "daemon off;"
    echo "worker_processes auto;"
    [[ $(id -u) == 0 ]] && echo "user root root;"  # the workers could not enter the prefix
    echo "pid $prefix/nginx.pid;"
    echo "error_log $prefix/error.log warn;"
    echo "events { worker_connections 1024; }"
    echo "http {"
    echo "    access_log off;"
    echo "    sendfile on;"
    for t in client_body proxy fastcgi uwsgi scgi; do echo "    ${t}_temp_path $prefix/$t;"; done
    echo "    include $prefix/zovmediaserver.conf;"
    echo "}"
} >"$prefix/nginx.conf"
"$nginx" -p "$prefix" -e "$prefix/error.log" -c "$prefix/nginx.conf" >"$scratch/nginx.out" 2>&1 &
proxy_pid=$!
wait_for_port $proxy_port "$proxy_pid" nginx

# One film for every screen: a hard link (or a copy) of the media, its channel, its playlist.
film=$scratch/film.mp4
ln "$media" "$film" 2>/dev/null || cp "$media" "$film"
id=$(printf %s "$film" | md5sum | cut -c1-32)
reply=$(curl -sf -X POST --data "{\"path\":\"$film\"}" "http://127.0.0.1:$port/media/getMediaInfo")
[[ $reply == *"/media/vod/$id/"* ]] || die "getMediaInfo answered '$reply'"
segments=$(curl -sf "http://127.0.0.1:$port/media/vod/$id/playlist.m3u8" | grep -c '\.ts$' || true)
(( segments >= 4 )) || die "the playlist lists $segments segments"

# CPU time of every thread of a process and, for nginx, of its workers (scheduler ns).
cpu_ns() {
    local pids="$1" p
    [[ $2 == tree ]] && pids="$1 $(pgrep -P "$1" | tr '\n' ' ')"
    for p in $pids; do cat /proc/"$p"/task/*/schedstat 2>/dev/null; done | awk '{ s += $1 } END { printf "%.0f", s }'
}
# Segment requests the server has answered so far, from its request log.
served() { grep -c " - \[GET\] - \[ /media/vod/$id/[0-9]*\.ts \]" "$scratch/server/myeasylog.log" || true; }

# Waits (up to 30 s) until the server has answered the requests still queued when wrk
# stopped: they belong to this run's cost, and must not land in the next run.
settle() {
    local before after
    before=$(served)
    for _ in $(seq 60); do
        sleep 0.5
        after=$(served)
        [[ $after == "$before" ]] && return 0
        before=$after
    done
}

median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) { print "nan"; exit }
        printf "%.15g\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# One run: every screen reads the film in order (each wrk thread's screens share a position;
# the threads start together at segment 1), wrapping at its end.
measure() {  # way port
    local ids=() i out
    for i in $(seq "$threads"); do ids+=("$id"); done
    local server0 proxy0 count0
    server0=$(cpu_ns "$server_pid" self) proxy0=$(cpu_ns "$proxy_pid" tree) count0=$(served)
    out=$(wrk -t"$threads" -c"$screens" -d"${seconds}s" --timeout 30s -s "$here/hls_bench.lua" \
        "http://127.0.0.1:$2/" -- inorder "$segments" "${ids[@]}")
    settle
    local server1 proxy1 count1
    server1=$(cpu_ns "$server_pid" self) proxy1=$(cpu_ns "$proxy_pid" tree) count1=$(served)
    # way delivered duration_us failures server_cpu_ns proxy_cpu_ns server_requests bytes
    grep '^wrk_result' <<<"$out" | awk -v w="$1" -v s=$((server1 - server0)) \
        -v p=$((proxy1 - proxy0)) -v n=$((count1 - count0)) \
        '{ print w, $2, $4, $5, s, p, n, $3 }' >>"$scratch/runs"
}
: >"$scratch/runs"
for r in $(seq "$runs"); do
    measure direct $port
    measure proxy $proxy_port
done

# ---------------------------------------------------------------- report
# runs: way delivered duration_us failed server_cpu_ns nginx_cpu_ns server_answers bytes
ms() { awk -v n="$1" 'BEGIN { printf "%.3f", n / 1e6 }'; }
segment_mb=$(curl -s -o /dev/null -w '%{size_download}' "http://127.0.0.1:$port/media/vod/$id/1.ts" |
    awk '{ printf "%.1f", $1 / 1e6 }')
echo
echo "cache_proxy_bench: $screens screens ($threads wrk threads) on one film, $(basename "$media")" \
     "($segments segments of about $segment_mb MB), ${seconds} s per run, $runs runs each way"
awk '{ n[$1]++; t = $3 / 1e6
       if ($1 == "direct")
           printf "  run %d, straight from the server: %5.1f segments/s (%4.0f MB/s); server CPU %.3f ms per segment it answered (%.3f per segment wrk received: wrk leaves the replies in flight at its end unread); %d failed\n",
               n[$1], $2 / t, $8 / t / 1e6, ($7 > 0 ? $5 / $7 / 1e6 : 0), ($2 > 0 ? $5 / $2 / 1e6 : 0), $4
       else
           printf "  run %d, through nginx:            %5.1f segments/s (%4.0f MB/s); server CPU %.4f ms per delivered segment; %d of %d requests reached the server; nginx CPU %.2f ms per segment; %d failed\n",
               n[$1], $2 / t, $8 / t / 1e6, ($2 > 0 ? $5 / $2 / 1e6 : 0), $7, $2, ($2 > 0 ? $6 / $2 / 1e6 : 0), $4 }' \
    "$scratch/runs"
rate() { awk -v w="$1" '$1 == w { print $2 / ($3 / 1e6) }' "$scratch/runs" | median; }
direct_rate=$(rate direct)
proxy_rate=$(rate proxy)
# Straight: the median of the server's CPU per answer (the lower, so the stricter baseline).
direct_cpu=$(awk '$1 == "direct" && $7 > 0 { print $5 / $7 }' "$scratch/runs" | median)
# Through nginx: all runs together, the first filling of the cache and any revalidation
# included.
read -r proxy_cpu proxy_share proxy_nginx proxy_failed < <(awk '$1 == "proxy" {
        d += $2; c += $5; a += $7; n += $6; f += $4 }
    END { printf "%.15g %.6f %.15g %d\n", (d > 0 ? c / d : 0), (d > 0 ? a / d : 0), (d > 0 ? n / d : 0), f }' \
    "$scratch/runs")
echo "straight from the server (medians): $(awk -v r="$direct_rate" 'BEGIN { printf "%.1f", r }') segments/s;" \
     "server CPU $(ms "$direct_cpu") ms per segment"
echo "through nginx (segments/s: median; the rest: all runs together, the cold cache of the first included):" \
     "$(awk -v r="$proxy_rate" 'BEGIN { printf "%.1f", r }') segments/s; server CPU $(ms "$proxy_cpu") ms per delivered" \
     "segment; server share of requests $proxy_share; nginx CPU $(ms "$proxy_nginx") ms per segment; $proxy_failed failed"
echo "ratios (through nginx / straight from the server):"
echo "  server CPU per delivered segment  $(awk -v a="$proxy_cpu" -v b="$direct_cpu" 'BEGIN { printf "%.4f", (b > 0 ? a / b : 0) }')   (target: at most 0.05)"
echo "  delivered segments per second     $(awk -v a="$proxy_rate" -v b="$direct_rate" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
