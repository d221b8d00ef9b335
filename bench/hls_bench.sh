#!/usr/bin/env bash
# End-to-end HLS benchmark: the built ZovMediaServerApp serving a 1080p, ~6 Mbit/s, 3-minute
# H.264 + AAC file over HTTP on 127.0.0.1:8064, against baselines measured in the same run:
# one `ffmpeg -ss <start> -i <file> -t <duration> -c copy -f mpegts` process per segment, and
# (from hls_bench_memcpy) a warm memcpy of a segment's bytes and the CPU time of reading them
# from the file and sending them over loopback TCP in one thread. Prints medians and ratios;
# asserts nothing. Run by hand, never by CTest:
#
#   cmake --build build/release -j2 --target ZovMediaServerApp hls_bench_memcpy zov_copy_count
#   bench/hls_bench.sh [build folder, default build/release]
#
# Settings (environment): HLS_BENCH_RUNS samples per latency figure (default 9),
# HLS_BENCH_WRK_SECONDS per wrk run (default 10), HLS_BENCH_MEDIA_ONLY=1 to make the media
# file and stop. The server inherits the rest of the environment.
# Needs ffmpeg, curl and wrk (Debian packages). The media file is made once and kept in
# <build>/bench-data/. Every load is bounded in count and time and stays on loopback.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# Physical paths: the server resolves the paths it is given, and a channel is named by the
# resolved one.
build=$(cd "${1:-$here/../build/release}" && pwd -P)
runs=${HLS_BENCH_RUNS:-9}
wrk_seconds=${HLS_BENCH_WRK_SECONDS:-10}
app=$build/bin/ZovMediaServerApp
memcpy_tool=$build/bin/hls_bench_memcpy
copy_lib=$build/lib/libzov_copy_count.so
data=$build/bench-data
media=$data/hls_bench_1080p_180s.mp4
source "$here/bench_lib.sh"

for tool in ffmpeg curl wrk md5sum; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup.sh test installs it)"
done
for binary in "$app" "$memcpy_tool"; do
    [[ -x $binary ]] || die "$binary is missing; build it with:" \
        "cmake --build $build -j2 --target ZovMediaServerApp hls_bench_memcpy zov_copy_count"
done

# The file: a 20-second clip encoded once (noise keeps x264 at its 6 Mbit/s budget; a 2 s
# GOP with B-frames, AAC-LC stereo 48 kHz), then looped nine times without re-encoding.
# Encoding three minutes of 1080p with the fast preset takes a quarter of an hour on a
# shared 2-core machine; a server that only copies samples cannot tell the loop apart.
make_media() {
    mkdir -p "$data"
    local clip=$data/clip.tmp.mp4 out=$data/media.tmp.mp4
    echo "hls_bench: making $media (once; a minute or two)" >&2
    ffmpeg -nostdin -v error -y \
        -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=20" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=20" \
        -vf "noise=alls=10:allf=t+u:all_seed=12345" \
        -c:v libx264 -preset fast -b:v 6M -maxrate 6M -bufsize 12M -g 50 -pix_fmt yuv420p \
        -c:a aac -b:a 128k -ac 2 -threads 2 \
        -fflags +bitexact -flags:v +bitexact -flags:a +bitexact -map_metadata -1 "$clip"
    ffmpeg -nostdin -v error -y -stream_loop 8 -i "$clip" -c copy \
        -fflags +bitexact -map_metadata -1 -movflags +faststart "$out"
    rm -f "$clip"
    mv "$out" "$media"
}
[[ -s $media ]] || make_media
[[ ${HLS_BENCH_MEDIA_ONLY:-0} == 1 ]] && exit 0

# ---------------------------------------------------------------- server
check_ports_free
scratch=$(mktemp -d "$data/run.XXXXXX")
trap 'stop_server_if_running; rm -rf "$scratch"' EXIT
start_server "$app"

sleep 1
idle_rss_kb=$(status_kb VmRSS)
reset_peak

probe=$(new_path "$media" probe)
open_channel "$probe"
playlist=$(curl -sf "$base/media/vod/$(channel_id "$probe")/playlist.m3u8")
segments=$(grep -c '\.ts$' <<<"$playlist" || true)
(( segments >= 4 )) || die "the playlist lists $segments segments"
# Where each segment starts and how long it lasts (s), for the ffmpeg baseline's windows.
mapfile -t starts < <(awk -F'[:,]' '/^#EXTINF/ { print t; t += $2 }' <<<"$playlist")
mapfile -t lengths < <(awk -F'[:,]' '/^#EXTINF/ { print $2 }' <<<"$playlist")

# ---------------------------------------------------------------- latency through HTTP
# The HTTP floor: a request that does no media work, on a new connection each time, and as
# follow-ups on one kept-alive connection (the way a player fetches its segments).
floor_fresh=$(for _ in $(seq "$runs"); do
    curl -s -o /dev/null -w "$fmt" "$base/system/getSystemInfo"; done | tee "$scratch/floor_fresh" |
    awk '{ print $4 }' | median)
check_ok "getSystemInfo" <"$scratch/floor_fresh"
floor_args=()
for _ in $(seq $((runs + 1))); do floor_args+=(-o /dev/null "$base/system/getSystemInfo"); done
floor_keep=$(curl -s -w "$fmt" "${floor_args[@]}" | tail -n +2 | awk '{ print $4 }' | median)

# First segment of a new channel: getMediaInfo, playlist and segment 0 on one connection.
: >"$scratch/first"
for i in $(seq "$runs"); do
    path=$(new_path "$media" "first$i")
    id=$(channel_id "$path")
    curl -s -o /dev/null -w "$fmt" -X POST --data "{\"path\":\"$path\"}" "$base/media/getMediaInfo" \
        --next -s -o /dev/null -w "$fmt" "$base/media/vod/$id/playlist.m3u8" \
        --next -s -o /dev/null -w "$fmt" "$base/media/vod/$id/0.ts" >"$scratch/first.$i"
    check_ok "first segment" <"$scratch/first.$i"
    awk '{ t[NR] = $4 } END { print t[1], t[2], t[3], t[1] + t[2] + t[3] }' "$scratch/first.$i" \
        >>"$scratch/first"
done
first_info=$(awk '{ print $1 }' "$scratch/first" | median)
first_playlist=$(awk '{ print $2 }' "$scratch/first" | median)
first_segment=$(awk '{ print $3 }' "$scratch/first" | median)
first_total=$(awk '{ print $4 }' "$scratch/first" | median)

# Sequential segments: n right after n-1 on a warm channel (segment 0 is not counted).
path=$(new_path "$media" sequential)
open_channel "$path"
seq_count=$(( runs < segments - 1 ? runs : segments - 1 ))
fetch_segments "$(channel_id "$path")" $(seq 0 "$seq_count") >"$scratch/sequential"
check_ok "sequential segments" <"$scratch/sequential"
seq_ttfb=$(tail -n +2 "$scratch/sequential" | awk '{ print $3 }' | median)
seq_total=$(tail -n +2 "$scratch/sequential" | awk '{ print $4 }' | median)

# Random segments: jumps on a warm channel, never to the segment that follows the last one.
jumps=()
x=20261215 last=0
while (( ${#jumps[@]} < runs )); do
    x=$(( (x * 1103515245 + 12345) % 2147483648 ))
    k=$(( (x >> 8) % segments ))
    (( k == last + 1 || k == last )) && continue
    jumps+=("$k")
    last=$k
done
path=$(new_path "$media" random)
open_channel "$path"
fetch_segments "$(channel_id "$path")" 0 >/dev/null  # opens the reading state
before_ns=$(cpu_ns)
fetch_segments "$(channel_id "$path")" "${jumps[@]}" >"$scratch/random"
rand_cpu_ns=$(( $(cpu_ns) - before_ns ))
check_ok "random segments" <"$scratch/random"
rand_ttfb=$(awk '{ print $3 }' "$scratch/random" | median)
rand_total=$(awk '{ print $4 }' "$scratch/random" | median)

# ---------------------------------------------------------------- CPU time per segment
# Batches of every segment of a new channel in order, on one connection; the server's CPU
# time over all its threads before and after (scheduler ns, and utime + stime ticks).
: >"$scratch/batches"
for b in 1 2 3; do
    path=$(new_path "$media" "batch$b")
    open_channel "$path"
    before_ns=$(cpu_ns) before_ticks=($(cpu_ticks)) before_calls=($(syscalls))
    fetch_segments "$(channel_id "$path")" $(seq 0 $((segments - 1))) >"$scratch/batch.$b"
    after_ns=$(cpu_ns) after_ticks=($(cpu_ticks)) after_calls=($(syscalls))
    check_ok "batch $b" <"$scratch/batch.$b"
    bytes=$(awk '{ s += $2 } END { printf "%.0f", s }' "$scratch/batch.$b")
    echo "$(( (after_ns - before_ns) / segments )) $bytes" \
        "$(( after_ticks[0] - before_ticks[0] )) $(( after_ticks[1] - before_ticks[1] ))" \
        "$(( after_calls[0] - before_calls[0] )) $(( after_calls[1] - before_calls[1] ))" \
        >>"$scratch/batches"
done
clk_tck=$(getconf CLK_TCK)
cpu_seg_ns=$(awk '{ print $1 }' "$scratch/batches" | median)
ticks_ms() { awk -v n="$segments" -v hz="$clk_tck" -v f="$1" '{ print $f * 1000 / hz / n }' \
    "$scratch/batches" | median; }
cpu_seg_user_ms=$(ticks_ms 3)
cpu_seg_sys_ms=$(ticks_ms 4)
per_segment() { awk -v n="$segments" -v f="$1" '{ print $f / n }' "$scratch/batches" | median; }
reads_seg=$(per_segment 5)
writes_seg=$(per_segment 6)
segment_bytes=$(awk '{ print $2 }' "$scratch/batch.1" | median)
floors=$("$memcpy_tool" "$segment_bytes" 31 "$media")
memcpy_ns=$(awk '$1 == "memcpy_ns" { print $2 }' <<<"$floors")
passthrough_ns=$(awk '$1 == "passthrough_ns" { print $2 }' <<<"$floors")

# ---------------------------------------------------------------- throughput with wrk
# Each connection is one player: its own channel, its segments in order, wrapping at the end.
wrk_run() {  # connections [mode]
    local conns=$1 mode=${2:-inorder} ids=() i path out
    for i in $(seq "$conns"); do
        path=$(new_path "$media" "wrk_${mode}_${conns}_$i")
        open_channel "$path"
        ids+=("$(channel_id "$path")")
    done
    before_ns=$(cpu_ns)
    out=$(wrk -t"$conns" -c"$conns" -d"${wrk_seconds}s" --timeout 30s -s "$here/hls_bench.lua" \
        "$base/" -- "$mode" "$segments" "${ids[@]}")
    local cpu=$(( $(cpu_ns) - before_ns ))
    grep '^wrk_result' <<<"$out" | awk -v cpu="$cpu" '{ print $0, cpu }'
}
wrk1=$(wrk_run 1)
peak_one_kb=$(status_kb VmHWM)
reset_peak
wrk4=$(wrk_run 4)
wrk1_random=$(wrk_run 1 random)
peak_four_kb=$(status_kb VmHWM)
end_rss_kb=$(status_kb VmRSS)
end_anon_kb=$(status_kb RssAnon)

# ---------------------------------------------------------------- the baseline: ffmpeg
# One process per segment, the same segments as the random jumps; wall and CPU time of each.
: >"$scratch/ffmpeg"
for k in "${jumps[@]}"; do
    TIMEFORMAT='%R %U %S'
    { time ffmpeg -nostdin -v error -ss "${starts[k]}" -i "$media" -t "${lengths[k]}" -c copy \
        -f mpegts -y pipe:1 >/dev/null 2>"$scratch/ffmpeg.err"; } 2>>"$scratch/ffmpeg"
    [[ -s $scratch/ffmpeg.err ]] && die "ffmpeg: $(cat "$scratch/ffmpeg.err")"
done
ff_wall=$(awk '{ print $1 }' "$scratch/ffmpeg" | median)
ff_cpu=$(awk '{ print $2 + $3 }' "$scratch/ffmpeg" | median)
ff_bytes=$(ffmpeg -nostdin -v error -ss "${starts[jumps[0]]}" -i "$media" -t "${lengths[jumps[0]]}" \
    -c copy -f mpegts pipe:1 | wc -c)

# ---------------------------------------------------------------- bytes copied
# The server again, with the copy counter preloaded: every segment of a new channel in order,
# twice (the first pass opens the file); the second pass's bytes copied through memcpy and
# memmove per byte of segment sent. A separate run, so that counting costs no CPU above.
copied_per_byte=nan
if [[ -f $copy_lib ]]; then
    stop_server
    count_file=$scratch/copy_count
    start_server "$app" ZOV_COPY_COUNT_FILE="$count_file" LD_PRELOAD="$copy_lib"
    path=$(new_path "$media" copies)
    open_channel "$path"
    fetch_segments "$(channel_id "$path")" $(seq 0 $((segments - 1))) >/dev/null
    copies_before=$(od -An -tu8 "$count_file" | tr -d ' ')
    fetch_segments "$(channel_id "$path")" $(seq 0 $((segments - 1))) >"$scratch/copies"
    copies_after=$(od -An -tu8 "$count_file" | tr -d ' ')
    check_ok "copy count" <"$scratch/copies"
    copied_per_byte=$(awk -v a="$copies_before" -v b="$copies_after" '{ s += $2 }
        END { printf "%.2f", (b - a) / s }' "$scratch/copies")
fi

# ---------------------------------------------------------------- report
wrk_line() {  # requests bytes duration_us failures p50_us p99_us cpu_ns
    read -r _ requests bytes duration failures p50 p99 cpu <<<"$2"
    awk -v c="$1" -v r="$requests" -v b="$bytes" -v d="$duration" -v f="$failures" \
        -v p50="$p50" -v p99="$p99" -v cpu="$cpu" 'BEGIN {
        printf "  wrk, %d connection(s)            %6.2f segments/s  %7.1f MB/s  latency p50 %.0f ms, p99 %.0f ms;",
            c, r / (d / 1e6), b / (d / 1e6) / 1e6, p50 / 1e3, p99 / 1e3
        printf " server CPU %.1f ms/segment; %d failed\n", (r > 0 ? cpu / r / 1e6 : 0), f }'
}
mb=$(awk -v b="$segment_bytes" 'BEGIN { printf "%.2f", b / 1e6 }')
echo
echo "HLS benchmark: $(basename "$media") ($segments segments, median segment $mb MB), $runs samples per median"
echo "latency through HTTP (curl time_total; ttfb = time to first byte), medians:"
echo "  HTTP floor, getSystemInfo, new connection    $(ms "$floor_fresh") ms"
echo "  HTTP floor, getSystemInfo, kept-alive         $(ms "$floor_keep") ms"
echo "  first segment of a new channel                $(ms "$first_total") ms" \
     "(getMediaInfo $(ms "$first_info") + playlist $(ms "$first_playlist") + 0.ts $(ms "$first_segment"))"
echo "  sequential segment (n after n-1)              $(ms "$seq_total") ms (ttfb $(ms "$seq_ttfb") ms)"
echo "  random segment (a jump)                       $(ms "$rand_total") ms (ttfb $(ms "$rand_ttfb") ms)"
echo "  baseline ffmpeg -ss -t -c copy -f mpegts      $(ms "$ff_wall") ms wall, $(ms "$ff_cpu") ms CPU" \
     "($(awk -v b="$ff_bytes" 'BEGIN { printf "%.2f", b / 1e6 }') MB)"
echo "throughput (wrk, ${wrk_seconds} s each, one channel per connection, segments in order):"
wrk_line 1 "$wrk1"
wrk_line 4 "$wrk4"
echo "throughput (wrk, ${wrk_seconds} s, one connection, segments in a pseudo-random order):"
wrk_line 1 "$wrk1_random"
echo "server CPU time (all threads):"
echo "  per sequential segment, batches of $segments   $(awk -v n="$cpu_seg_ns" 'BEGIN { printf "%.2f", n / 1e6 }') ms" \
     "(utime $(awk -v n="$cpu_seg_user_ms" 'BEGIN { printf "%.1f", n }') ms" \
     "+ stime $(awk -v n="$cpu_seg_sys_ms" 'BEGIN { printf "%.1f", n }') ms, in ${clk_tck} Hz ticks)"
echo "  system calls per sequential segment         $(awk -v n="$reads_seg" 'BEGIN { printf "%.1f", n }') reads, $(awk -v n="$writes_seg" 'BEGIN { printf "%.1f", n }') writes (read and write families, /proc/<pid>/io)"
echo "  bytes copied by memcpy/memmove per byte sent $copied_per_byte (a separate run with bench/copy_count.cpp preloaded; inline copies not counted)"
echo "  per random segment                           $(awk -v n="$rand_cpu_ns" -v r="$runs" 'BEGIN { printf "%.2f", n / r / 1e6 }') ms"
echo "  memcpy of one segment's bytes                $(awk -v n="$memcpy_ns" 'BEGIN { printf "%.3f", n / 1e6 }') ms"
echo "  pread + loopback send of the same bytes      $(awk -v n="$passthrough_ns" 'BEGIN { printf "%.3f", n / 1e6 }') ms (one thread, no muxing, no HTTP)"
echo "memory: idle RSS $((idle_rss_kb / 1024)) MiB; peak (VmHWM) serving one connection at a time" \
     "$((peak_one_kb / 1024)) MiB, serving 4 connections $((peak_four_kb / 1024)) MiB;" \
     "at the end RSS $((end_rss_kb / 1024)) MiB (anonymous $((end_anon_kb / 1024)) MiB), $(ls "$scratch" | grep -c '\.mp4$') channels made"
echo "ratios:"
echo "  ffmpeg wall / warm sequential segment wall   $(ratio "$ff_wall" "$seq_total") x   (target >= 10)"
echo "  ffmpeg wall / random segment wall            $(ratio "$ff_wall" "$rand_total") x"
echo "  ffmpeg CPU / server CPU per segment          $(ratio "$ff_cpu" "$(awk -v n="$cpu_seg_ns" 'BEGIN { print n / 1e9 }')") x   (target >= 10)"
echo "  server CPU per segment / memcpy of its bytes $(ratio "$cpu_seg_ns" "$memcpy_ns") x"
echo "  server CPU per segment / pread + send floor  $(ratio2 "$cpu_seg_ns" "$passthrough_ns") x   (target <= 2.0)"
echo "  warm sequential segment wall / pread + send floor  $(ratio "$seq_total" "$(awk -v n="$passthrough_ns" 'BEGIN { print n / 1e9 }')") x   (target <= 2)"
echo "  first segment of a never-seen file           $(ms "$first_total") ms   (target < 40)"
echo "  wrk random segments, 1 connection            $(awk '{ printf "%.1f", $2 / ($4 / 1e6) }' <<<"$wrk1_random") segments/s   (target >= 50)"
above_idle() { awk -v p="$1" -v i="$idle_rss_kb" -v s="$segment_bytes" 'BEGIN { printf "%.1f", (p - i) * 1024 / s }'; }
echo "  peak above idle, one connection at a time   $(above_idle "$peak_one_kb") segment sizes"
echo "  peak above idle, 4 connections              $(above_idle "$peak_four_kb") segment sizes"
