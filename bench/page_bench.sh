#!/usr/bin/env bash
# Start and seek as a person sees them: the web page in headless Chromium playing a 1080p,
# 7 Mbit/s, 2-minute H.264 + AAC film from the built server, against the same page and film
# served in the same run by a baseline build (by default the last commit that cut fixed
# 10-second windows). For each server, through Chromium's own HLS and through hls.js (which
# the current page takes in Chromium), on loopback and at 100 Mbit/s (Chromium's network
# emulation): the median time from the click on the file to its first picture, and from a seek
# to the picture (ten positions a run). Prints
# medians and the ratio to the baseline; asserts nothing. Run by hand, never by CTest:
#
#   cmake --build build/release -j2 --target ZovMediaServerApp
#   bench/page_bench.sh [build folder, default build/release] [baseline git ref]
#
# Settings (environment): PAGE_BENCH_RUNS fresh-profile runs per figure (default 5).
# The baseline is built once into <build>/bench-baseline (bench/baseline_server.sh), the film
# made once into <build>/bench-data. Needs ffmpeg, curl, node and Chromium (the test command
# installs them). The film is linked into a scratch folder under /home, which the page lists,
# and removed at the end. Uses 127.0.0.1:8064 and refuses to start when it is taken.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
baseline_ref=${2:-a7ea6f6}
runs=${PAGE_BENCH_RUNS:-5}
app=$build/bin/ZovMediaServerApp
data=$build/bench-data
media=$data/page_bench_1080p_7M_120s.mp4
origin=http://127.0.0.1:8064

die() { echo "page_bench: $*" >&2; exit 1; }
[[ -x $app ]] || die "$app is missing; build it with: cmake --build $build -j2 --target ZovMediaServerApp"
[[ -d $here/../mediaserver/server/tests/players/node_modules/playwright-core ]] ||
    die "run npm ci in mediaserver/server/tests/players first"
if curl -s -o /dev/null "$origin/" 2>/dev/null; then die "127.0.0.1:8064 is in use"; fi

# The film: a 20-second clip encoded once (noise keeps x264 at its budget; a 2 s GOP with
# B-frames), looped six times without re-encoding.
if [[ ! -s $media ]]; then
    mkdir -p "$data"
    echo "page_bench: making $media (once; a minute or two)" >&2
    ffmpeg -nostdin -v error -y \
        -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=20" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=20" \
        -vf "noise=alls=10:allf=t+u:all_seed=12345" \
        -c:v libx264 -preset fast -b:v 7M -maxrate 7M -bufsize 14M -g 50 -pix_fmt yuv420p \
        -c:a aac -b:a 128k -ac 2 -threads 2 -fflags +bitexact -map_metadata -1 "$data/clip.tmp.mp4"
    ffmpeg -nostdin -v error -y -stream_loop 5 -i "$data/clip.tmp.mp4" -c copy \
        -fflags +bitexact -map_metadata -1 -movflags +faststart "$data/media.tmp.mp4"
    rm -f "$data/clip.tmp.mp4"
    mv "$data/media.tmp.mp4" "$media"
fi
baseline=$("$here/baseline_server.sh" "$baseline_ref" "$build/bench-baseline")

folder=$(mktemp -d /home/zov-page-bench-XXXXXX)
scratch=$(mktemp -d)
server=
cleanup() {
    [[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$folder" "$scratch"
}
trap cleanup EXIT
chmod 755 "$folder"
ln -L "$media" "$folder/film.mp4" 2>/dev/null || cp "$media" "$folder/film.mp4"

median() {
    node -e 'const v=JSON.parse(process.argv[1]).sort((a,b)=>a-b);
             const m=v.length%2?v[(v.length-1)/2]:(v[v.length/2-1]+v[v.length/2])/2;
             console.log(Math.round(m))' "$1"
}

measure() {  # label program
    local label=$1 program=$2
    (cd "$scratch" && exec "$program" </dev/null >"$scratch/$label.log" 2>&1) &
    server=$!
    for _ in $(seq 50); do curl -s -o /dev/null "$origin/web/" && break; sleep 0.1; done
    local mode mbits json
    for mode in native hlsjs; do
        for mbits in 0 100; do
            json=$(node "$here/page_bench.mjs" "$origin" "$folder" film "$runs" "$mode" "$mbits")
            echo "$label $mode $mbits $(median "$(node -e 'console.log(JSON.stringify(JSON.parse(process.argv[1]).start))' "$json")") $(median "$(node -e 'console.log(JSON.stringify(JSON.parse(process.argv[1]).seek))' "$json")")" >>"$scratch/results"
        done
    done
    kill "$server"
    wait "$server" 2>/dev/null || true
    server=
}

: >"$scratch/results"
measure baseline "$baseline"
measure current "$app"

echo "page_bench: $(basename "$media"), $runs fresh-profile runs per figure, medians in ms"
echo "  player  link        first picture: baseline current ratio | seek to picture: baseline current ratio"
for mode in native hlsjs; do
    for mbits in 0 100; do
        read -r _ _ _ bs bk < <(grep "^baseline $mode $mbits " "$scratch/results")
        read -r _ _ _ cs ck < <(grep "^current $mode $mbits " "$scratch/results")
        link=$([[ $mbits == 0 ]] && echo loopback || echo "${mbits} Mbit/s")
        printf '  %-7s %-10s  %8s %8s %5s   | %8s %8s %5s\n' "$mode" "$link" "$bs" "$cs" \
            "$(awk -v a="$cs" -v b="$bs" 'BEGIN { printf "%.2f", a / b }')" "$bk" "$ck" \
            "$(awk -v a="$ck" -v b="$bk" 'BEGIN { printf "%.2f", a / b }')"
    done
done
