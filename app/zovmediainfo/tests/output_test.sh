#!/usr/bin/env bash
# zovmediainfo's contract with scripts: standard output holds one JSON document (and, with
# --samples or --segments, the sample or segment lines after it), nothing else; the exit status
# tells every track plays (0), opened but a track (or everything) does not play (1), usage
# error or unreadable file (2).
# usage: output_test.sh <zovmediainfo> <fixture folder>
set -uo pipefail
tool=$1
fixtures=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# Files that open but carry nothing a channel streams.
ffmpeg -v error -y -i "$fixtures/text_first.mp4" -map 0:s -c copy "$scratch/text_only.mp4"
ffmpeg -v error -y -i "$fixtures/hevc.mp4" -map 0:v -c copy "$scratch/hevc_only.mp4"

check() {  # expected-status description args...
    local expected=$1 what=$2
    shift 2
    (cd "$scratch" && "$tool" "$@" >"$scratch/out" 2>"$scratch/err")
    local status=$?
    if [ "$status" -ne "$expected" ]; then
        echo "FAIL $what: exit status $status, expected $expected"
        failures=$((failures + 1))
    fi
    # The document is the first line; with --samples only comment and sample lines follow.
    if [ "$expected" -ne 2 ] || [ -s "$scratch/out" ]; then
        if ! head -n 1 "$scratch/out" | /usr/bin/python3 -c 'import json,sys; json.loads(sys.stdin.read())'; then
            echo "FAIL $what: the first line of standard output is not one JSON document"
            failures=$((failures + 1))
        fi
        if tail -n +2 "$scratch/out" | grep -qvE '^(#.*|[0-9]+ [0-9]+ -?[0-9]+ -?[0-9]+ [0-9]+ [01]|[0-9]+ [0-9]+\.[0-9]{3} [0-9]+\.[0-9]{3} ([0-9]+ [01]|- -))$'; then
            echo "FAIL $what: standard output holds more than the document and sample lines"
            failures=$((failures + 1))
        fi
    fi
}

for name in bframes nobframes faststart audio_only video_only fragmented short \
    hevc mpeg2aac truncated long audio_ends_early fmt_hev1 fmt_av1 fmt_vp9 fmt_two_languages; do
    check 0 "$name.mp4" "$fixtures/$name.mp4"
done
for name in fmt_h264_aac.mov fmt_iphone_hevc.mov fmt_h264_aac.m4v fmt_aac.m4a; do
    check 0 "$name" "$fixtures/$name"
done
check 0 "bframes.mp4 --samples" --samples "$fixtures/bframes.mp4"
check 0 "keys_forced.mp4 --segments" --segments "$fixtures/keys_forced.mp4"
check 0 "audio_only_60s.mp4 --segments" --segments "$fixtures/audio_only_60s.mp4"
check 2 "--samples and --segments together" --samples --segments "$fixtures/bframes.mp4"
check 1 "truncated.mp4 --samples (samples past the cut)" --samples "$fixtures/truncated.mp4"
check 1 "text track only" "$scratch/text_only.mp4"
check 0 "HEVC only" "$scratch/hevc_only.mp4"
check 1 "a text track besides picture and sound" "$fixtures/text_first.mp4"
check 1 "a data track (time codes) besides picture" "$fixtures/fmt_timecode.mov"
check 2 "truncated movie box" "$fixtures/truncated_moov.mp4"
check 2 "random bytes" "$fixtures/random.mp4"
check 2 "missing file" "$scratch/missing.mp4"
check 2 "no file named"
check 2 "unknown option" --bogus "$fixtures/bframes.mp4"
echo "zovmediainfo output: $failures failed"
[ "$failures" -eq 0 ]
