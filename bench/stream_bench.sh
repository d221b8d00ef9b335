#!/usr/bin/env bash
# Segments streamed as they are muxed, against the same work by an earlier build in the same
# run (by default the last one that built each segment whole before sending it) and against
# the read-and-send floor: two 1080p H.264 + AAC files with a key frame every 10 s, so that
# both builds cut the same 10-second segments: 7 Mbit/s (segments of about 9 MB) and
# 56 Mbit/s (about 70 MB, past the old build's 64 MiB ceiling). For each build it measures
#   - time to first byte of a warm segment of each file (curl, kept-alive connection);
#   - server CPU per warm 9 MB segment (every segment in order, all threads), against one
#     thread reading the same bytes from the file and sending them over loopback (the floor);
#   - segments per second on one connection (wrk, 9 MB file, segments in order);
#   - peak RSS above idle with four connections on the 70 MB-segment file (wrk).
# Prints medians and ratios; asserts nothing. Run by hand, never by CTest:
#
#   cmake --build build/release -j2 --target ZovMediaServerApp hls_bench_memcpy
#   bench/stream_bench.sh [build folder, default build/release] [baseline git ref]
#
# Settings (environment): STREAM_BENCH_RUNS samples per median (default 9),
# STREAM_BENCH_WRK_SECONDS per wrk run (default 10). The files are made once into
# <build>/bench-data (several minutes), the baseline built once into <build>/bench-baseline.
# Uses 127.0.0.1:8064; every load is bounded in count and time and stays on loopback.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# Physical paths: the server resolves the paths it is given, and a channel is named by the
# resolved one.
build=$(cd "${1:-$here/../build/release}" && pwd -P)
baseline_ref=${2:-a7ea6f6}
runs=${STREAM_BENCH_RUNS:-9}
wrk_seconds=${STREAM_BENCH_WRK_SECONDS:-10}
app=$build/bin/ZovMediaServerApp
memcpy_tool=$build/bin/hls_bench_memcpy
data=$build/bench-data
source "$here/bench_lib.sh"

for tool in ffmpeg curl wrk md5sum; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup.sh test installs it)"
done
for binary in "$app" "$memcpy_tool"; do
    [[ -x $binary ]] || die "$binary is missing; build it with:" \
        "cmake --build $build -j2 --target ZovMediaServerApp hls_bench_memcpy"
done

# A 20-second clip (noise keeps x264 at its budget; a key frame every 10 s), looped three times.
make_file() {  # file bitrate
    local file=$1 rate=$2 clip=$data/clip.tmp.mp4
    [[ -s $file ]] && return
    mkdir -p "$data"
    echo "stream_bench: making $file (once; some minutes)" >&2
    ffmpeg -nostdin -v error -y \
        -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=20" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=20" \
        -vf "noise=alls=30:allf=t+u:all_seed=12345" \
        -c:v libx264 -preset veryfast -b:v "$rate" -maxrate "$rate" -bufsize "$rate" -g 250 \
        -sc_threshold 0 -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 -threads 2 \
        -fflags +bitexact -map_metadata -1 "$clip"
    ffmpeg -nostdin -v error -y -stream_loop 2 -i "$clip" -c copy -fflags +bitexact \
        -map_metadata -1 -movflags +faststart "$file.tmp.mp4"
    rm -f "$clip"
    mv "$file.tmp.mp4" "$file"
}
small=$data/stream_1080p_7M_g10.mp4
large=$data/stream_1080p_56M_g10.mp4
make_file "$small" 7M
make_file "$large" 56M
baseline=$("$here/baseline_server.sh" "$baseline_ref" "$build/bench-baseline")
check_ports_free
scratch=$(mktemp -d "$data/run.XXXXXX")
trap 'stop_server_if_running; rm -rf "$scratch"' EXIT

measure() {  # label program
    local label=$1 program=$2 path id small_id large_id
    start_server "$program"
    sleep 1
    local idle_kb
    idle_kb=$(status_kb VmRSS)
    small_id=$(channel_id "$(new_path "$small" "$label-small")")
    large_id=$(channel_id "$(new_path "$large" "$label-large")")
    open_channel "$scratch/$label-small.mp4"
    open_channel "$scratch/$label-large.mp4"
    local count
    count=$(curl -sf "$base/media/vod/$small_id/playlist.m3u8" | grep -c '\.ts$' || true)
    # Warm: the files' pages in memory, the channels' tables read.
    fetch_segments "$small_id" $(seq 0 $((count - 1))) >/dev/null
    fetch_segments "$large_id" 1 >/dev/null
    # Time to first byte of segment 1, again and again on one connection.
    local ttfb_small ttfb_large total_small
    fetch_segments "$small_id" $(for _ in $(seq "$runs"); do echo 1; done) >"$scratch/$label.small"
    check_ok "$label 9 MB segment" <"$scratch/$label.small"
    ttfb_small=$(awk '{ print $3 }' "$scratch/$label.small" | median)
    total_small=$(awk '{ print $4 }' "$scratch/$label.small" | median)
    fetch_segments "$large_id" $(for _ in $(seq "$runs"); do echo 1; done) >"$scratch/$label.large"
    ttfb_large=$(awk '{ print $3 }' "$scratch/$label.large" | median)
    local large_bytes
    large_bytes=$(awk '{ print $2 }' "$scratch/$label.large" | median)
    # CPU per segment: batches of every segment of the 9 MB file in order.
    : >"$scratch/$label.cpu"
    for _ in 1 2 3; do
        local before after
        before=$(cpu_ns)
        fetch_segments "$small_id" $(seq 0 $((count - 1))) >"$scratch/$label.batch"
        after=$(cpu_ns)
        check_ok "$label batch" <"$scratch/$label.batch"
        echo $(( (after - before) / count )) >>"$scratch/$label.cpu"
    done
    local cpu_seg bytes_seg
    cpu_seg=$(median <"$scratch/$label.cpu")
    bytes_seg=$(awk '{ print $2 }' "$scratch/$label.batch" | median)
    # One connection, segments in order.
    local wrk1 rate1
    wrk1=$(wrk -t1 -c1 -d"${wrk_seconds}s" --timeout 60s -s "$here/hls_bench.lua" "$base/" -- \
        inorder "$count" "$small_id" | grep '^wrk_result')
    rate1=$(awk '{ printf "%.1f", $2 / ($4 / 1e6) }' <<<"$wrk1")
    # Four connections on the large file: the peak resident size above idle.
    reset_peak
    local ids=() i
    for i in 1 2 3 4; do
        path=$(new_path "$large" "$label-large$i")
        open_channel "$path"
        ids+=("$(channel_id "$path")")
    done
    local wrk4
    wrk4=$(wrk -t4 -c4 -d"${wrk_seconds}s" --timeout 60s -s "$here/hls_bench.lua" "$base/" -- \
        inorder "$count" "${ids[@]}" | grep '^wrk_result')
    local peak_kb failed4
    peak_kb=$(status_kb VmHWM)
    failed4=$(awk '{ print $5 }' <<<"$wrk4")
    stop_server
    echo "$label $ttfb_small $total_small $ttfb_large $large_bytes $cpu_seg $bytes_seg $rate1" \
        "$(( peak_kb - idle_kb )) $failed4" >>"$scratch/results"
}

: >"$scratch/results"
measure baseline "$baseline"
measure current "$app"
read -r _ b_ttfb9 b_total9 b_ttfb67 b_bytes67 b_cpu b_bytes b_rate b_peak b_fail <"$scratch/results"
read -r _ c_ttfb9 c_total9 c_ttfb67 c_bytes67 c_cpu c_bytes c_rate c_peak c_fail < <(tail -n1 "$scratch/results")
floors=$("$memcpy_tool" "$c_bytes" 31 "$small")
floor_ns=$(awk '$1 == "passthrough_ns" { print $2 }' <<<"$floors")

mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e6 }'; }
echo
echo "stream_bench: $runs samples per median, wrk ${wrk_seconds} s; baseline $(basename "$baseline") of $baseline_ref"
printf '  %-52s %12s %12s %8s\n' "" baseline current ratio
row() { printf '  %-52s %12s %12s %8s\n' "$1" "$2" "$3" "$(ratio2 "$3" "$2")"; }
row "time to first byte, warm $(mb "$c_bytes") MB segment (ms)" "$(ms "$b_ttfb9")" "$(ms "$c_ttfb9")"
row "time to first byte, warm $(mb "$c_bytes67") MB segment (ms)" "$(ms "$b_ttfb67")" "$(ms "$c_ttfb67")"
echo "    (baseline's large segment: $(mb "$b_bytes67") MB, cut at its ceiling)"
row "whole warm $(mb "$c_bytes") MB segment, wall (ms)" "$(ms "$b_total9")" "$(ms "$c_total9")"
row "server CPU per warm $(mb "$c_bytes") MB segment (ms)" "$(awk -v n="$b_cpu" 'BEGIN { printf "%.2f", n / 1e6 }')" \
    "$(awk -v n="$c_cpu" 'BEGIN { printf "%.2f", n / 1e6 }')"
row "segments/s, one connection, in order" "$b_rate" "$c_rate"
row "peak RSS above idle, 4 connections, large file (MiB)" "$((b_peak / 1024))" "$((c_peak / 1024))"
echo "  failed wrk requests, 4 connections: baseline $b_fail, current $c_fail"
echo "  read-and-send floor of a $(mb "$c_bytes") MB segment: $(awk -v n="$floor_ns" 'BEGIN { printf "%.2f", n / 1e6 }') ms CPU"
echo "targets:"
echo "  time to first byte, both sizes              $(ms "$c_ttfb9") and $(ms "$c_ttfb67") ms   (target <= 1)"
echo "  CPU per segment / read-and-send floor       $(ratio2 "$c_cpu" "$floor_ns") x   (target <= 1.0; baseline $(ratio2 "$b_cpu" "$floor_ns") x)"
echo "  segments/s, current / baseline              $(ratio2 "$c_rate" "$b_rate") x   (target >= 1.2)"
echo "  peak RSS above idle, 4 connections          $((c_peak / 1024)) MiB   (target <= 16)"
