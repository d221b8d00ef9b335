#!/usr/bin/env bash
# make-fixtures.sh <outdir>
# Generates the small, deterministic MP4 fixtures that the reader, demuxer and HLS tests use.
# Needs Debian's ffmpeg (libx264, libx265, aac) and perl. Every file is rebuilt from synthetic
# sources (testsrc2 pictures, sine tones) with bit-exact flags, so reruns give the same bytes.
#
# Files (all 160x120 video at 25 fps where there is video):
#   bframes.mp4       H.264 with B-frames (3 s) + AAC-LC stereo 44.1 kHz; movie box at the end
#   nobframes.mp4     H.264 without B-frames (3 s) + AAC-LC mono 48 kHz; movie box at the end
#   faststart.mp4     bframes.mp4 remuxed with the movie box at the front
#   audio_only.mp4    AAC-LC stereo 44.1 kHz only (3 s)
#   video_only.mp4    H.264 only (3 s)
#   fragmented.mp4    H.264 + AAC as moov/mvex then moof/mdat pairs (a fragment per key frame)
#   text_first.mp4    a mov_text (tx3g) track 1, then H.264 track 2 and AAC track 3
#   short.mp4         H.264 + AAC, 0.6 s
#   hevc.mp4          HEVC (hvc1) track 1 + AAC track 2
#   mpeg2aac.mp4      nobframes.mp4 with the esds object type indication patched to 0x67
#   truncated.mp4     faststart.mp4 cut to 60 % of its bytes (movie box intact, media cut)
#   truncated_moov.mp4 faststart.mp4 cut in the middle of its movie box
#   random.mp4        64 KiB of pseudo-random bytes (fixed seed)
#   long.mp4          H.264 with B-frames + AAC-LC stereo 44.1 kHz, 32.5 s (four segments)
#   audio_ends_early.mp4  H.264 32.5 s + AAC-LC 28.6 s: the last segment has video only
#   big.mp4           640x360 lossless noise + AAC, 3 s: one segment of some 27 MB
# Edit lists (ffmpeg writes one per track: an empty edit for a late start, then the media
# edit whose media time skips the AAC priming samples or the B-frame reordering delay):
#   audio_delay.mp4   bframes.mp4 with its audio 0.3 s late (-itsoffset): empty edit + edit
#   video_delay.mp4   bframes.mp4 with its video 0.5 s late: empty edit, then B-frames
#   several_edits.mp4 audio_delay.mp4 with the audio's empty edit turned into a second media
#                     edit: a shape the server does not apply (the track keeps raw times)
#   elst_malformed.mp4 bframes.mp4 with every elst of an unknown version (2)
#   elst_truncated.mp4 bframes.mp4 with every elst cut 4 bytes short inside its edts
#   audio_only_60s.mp4 AAC-LC stereo 44.1 kHz only, 60 s
#   ten_seconds.mp4   H.264 with B-frames + AAC, 10 s: its last AAC frames lie past 10 s
# Key-frame shapes (video only and without B-frames unless named, so that decoding times are the
# frame times and the cut points can be written down by hand; no scene-cut key frames):
#   keys_2s.mp4       30 s, a key frame every 2 s
#   keys_7s.mp4       30 s, every 7 s
#   keys_12s.mp4      40 s, every 12 s
#   keys_forced.mp4   30 s, key frames only at 0, 3.32, 9.96, 10.04, 19.2, 23 and 24.52 s
#   all_intra.mp4     13 s, every frame a key frame
#   long_fragmented.mp4  long.mp4 (B-frames + AAC, edit lists) as fragments, one per key frame
#   clock_7s.mp4      320x180 + AAC, 60 s, a key frame every 7 s; each picture shows its frame
#                     number in binary: bit k is the bar at x = 24k to 24k + 23 (white 1, black 0)
set -euo pipefail
out=${1:?usage: make-fixtures.sh <outdir>}
mkdir -p "$out"
cd "$out"

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
exact=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact -map_metadata -1 -threads 1)
video() { echo -f lavfi -i "testsrc2=size=160x120:rate=25:duration=$1"; }
tone() { echo -f lavfi -i "sine=frequency=440:sample_rate=$2:duration=$1"; }
x264=(-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -x264-params threads=1)
aac=(-c:a aac -b:a 64k)

# shellcheck disable=SC2046
ff $(video 3) $(tone 3 44100) "${x264[@]}" -bf 3 "${aac[@]}" -ac 2 "${exact[@]}" bframes.mp4
# shellcheck disable=SC2046
ff $(video 3) $(tone 3 48000) "${x264[@]}" -bf 0 "${aac[@]}" -ac 1 "${exact[@]}" nobframes.mp4
ff -i bframes.mp4 -c copy -movflags +faststart "${exact[@]}" faststart.mp4
ff -i bframes.mp4 -map 0:a -c copy "${exact[@]}" audio_only.mp4
ff -i bframes.mp4 -map 0:v -c copy "${exact[@]}" video_only.mp4
ff -i bframes.mp4 -c copy -movflags +frag_keyframe+empty_moov+default_base_moof "${exact[@]}" \
    fragmented.mp4
printf '1\n00:00:00,000 --> 00:00:01,000\nfirst line\n\n2\n00:00:01,500 --> 00:00:02,500\nsecond line\n' \
    >subtitles.srt
ff -i subtitles.srt -i bframes.mp4 -map 0:s -map 1:v -map 1:a -c:v copy -c:a copy -c:s mov_text \
    "${exact[@]}" text_first.mp4
rm -f subtitles.srt
# shellcheck disable=SC2046
ff $(video 0.6) $(tone 0.6 44100) "${x264[@]}" -bf 2 "${aac[@]}" -ac 2 "${exact[@]}" short.mp4
# shellcheck disable=SC2046
ff $(video 2) $(tone 2 44100) -c:v libx265 -preset ultrafast -tag:v hvc1 -pix_fmt yuv420p \
    -x265-params log-level=error:pools=none:frame-threads=1 "${aac[@]}" -ac 2 "${exact[@]}" hevc.mp4

# shellcheck disable=SC2046
ff $(video 32.5) $(tone 32.5 44100) "${x264[@]}" -bf 3 "${aac[@]}" -ac 2 "${exact[@]}" long.mp4
# shellcheck disable=SC2046
ff $(video 32.5) $(tone 28.6 44100) "${x264[@]}" -bf 2 "${aac[@]}" -ac 2 "${exact[@]}" \
    audio_ends_early.mp4
ff -f lavfi -i "nullsrc=size=640x360:rate=25:duration=3,geq=random(1)*255:128:128" $(tone 3 44100) \
    -c:v libx264 -preset ultrafast -qp 0 -pix_fmt yuv420p -g 25 -x264-params threads=1 \
    "${aac[@]}" -ac 2 "${exact[@]}" big.mp4

# MPEG-2 AAC: the objectTypeIndication byte of the DecoderConfigDescriptor inside esds
# (ES_Descriptor tag 3, then tag 4; descriptor lengths use 1 to 4 bytes of 7 bits each).
perl -0777 -e '
  local $/; open(my $f, "<:raw", $ARGV[0]) or die; my $d = <$f>; close $f;
  my $p = index($d, "esds"); die "no esds" if $p < 0;
  $p += 8;
  sub desc { my ($p) = @_; my $tag = ord(substr($d, $p++, 1)); my $len = 0;
    for (1..4) { my $b = ord(substr($d, $p++, 1)); $len = ($len << 7) | ($b & 0x7f); last unless $b & 0x80 }
    return ($tag, $p); }
  my ($tag, $q) = desc($p); die "not an ES_Descriptor" unless $tag == 3;
  my $flags = ord(substr($d, $q + 2, 1)); $q += 3;
  $q += 2 if $flags & 0x80;
  $q += 1 + ord(substr($d, $q, 1)) if $flags & 0x40;
  $q += 2 if $flags & 0x20;
  ($tag, $q) = desc($q); die "not a DecoderConfigDescriptor" unless $tag == 4;
  die "not MPEG-4 audio" unless ord(substr($d, $q, 1)) == 0x40;
  substr($d, $q, 1) = chr(0x67);
  open(my $o, ">:raw", $ARGV[1]) or die; print $o $d; close $o;
' nobframes.mp4 mpeg2aac.mp4

size=$(stat -c %s faststart.mp4)
head -c $((size * 6 / 10)) faststart.mp4 >truncated.mp4
moov=$(grep -obUa moov faststart.mp4 | head -n1 | cut -d: -f1)
head -c $((moov + 400)) faststart.mp4 >truncated_moov.mp4
perl -e 'srand(20240611); print pack("C*", map { int(rand(256)) } 1..65536)' >random.mp4

ff -i bframes.mp4 -itsoffset 0.3 -i bframes.mp4 -map 0:v -map 1:a -c copy "${exact[@]}" \
    audio_delay.mp4
ff -itsoffset 0.5 -i bframes.mp4 -i bframes.mp4 -map 0:v -map 1:a -c copy "${exact[@]}" \
    video_delay.mp4
# shellcheck disable=SC2046
ff $(tone 60 44100) "${aac[@]}" -ac 2 "${exact[@]}" audio_only_60s.mp4
# shellcheck disable=SC2046
ff $(video 10) $(tone 10 44100) "${x264[@]}" -bf 3 "${aac[@]}" -ac 2 "${exact[@]}" ten_seconds.mp4

keys() {  # name seconds x264-keyframe-options...
  local name=$1 seconds=$2
  shift 2
  # shellcheck disable=SC2046
  ff $(video "$seconds") -c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 0 -sc_threshold 0 \
      -x264-params threads=1 "$@" "${exact[@]}" "$name"
}
keys keys_2s.mp4 30 -g 50
keys keys_7s.mp4 30 -g 175
keys keys_12s.mp4 40 -g 300
keys keys_forced.mp4 30 -g 100000 -force_key_frames 0,3.32,9.96,10.04,19.2,23,24.52
keys all_intra.mp4 13 -g 1
ff -i long.mp4 -c copy -movflags +frag_keyframe+empty_moov+default_base_moof "${exact[@]}" \
    long_fragmented.mp4
# shellcheck disable=SC2046
ff -f lavfi -i "nullsrc=size=320x180:rate=25:duration=60,geq=lum='if(bitand(N\,pow(2\,floor(X/24)))\,235\,16)':cb=128:cr=128" \
    $(tone 60 44100) -c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 0 -g 175 -sc_threshold 0 \
    -x264-params threads=1 "${aac[@]}" -ac 2 "${exact[@]}" clock_7s.mp4

# Rewrites every elst box (ISO/IEC 14496-12 8.6.6: size, 'elst', version, flags, entry count,
# entries) of $2 into $3 in place; $1 is the rewrite, given the offset of the box's size field.
patch_elst() {
  perl -0777 -e '
    my ($how, $in, $out) = @ARGV;
    local $/; open(my $f, "<:raw", $in) or die; my $d = <$f>; close $f;
    my $n = 0;
    for (my $p = index($d, "elst"); $p >= 4; $p = index($d, "elst", $p + 4)) {
      my $at = $p - 4;
      my ($size, $version, $count) = unpack("N x4 C x3 N", substr($d, $at, 16));
      next unless $version <= 1 && $count >= 1 && $count <= 2 && $size == 16 + 12 * $count;
      ++$n;
      if ($how eq "version") {
        substr($d, $at + 8, 1) = chr(2);
      } elsif ($how eq "cut") {
        substr($d, $at, 4) = pack("N", $size - 4);
      } elsif ($how eq "media") {
        my $time = unpack("l>", substr($d, $at + 20, 4));
        next unless $count == 2 && $time == -1;
        substr($d, $at + 20, 4) = pack("N", 0);
      }
    }
    die "no elst to patch in $in" unless $n;
    open(my $o, ">:raw", $out) or die; print $o $d; close $o;
  ' "$@"
}
patch_elst version bframes.mp4 elst_malformed.mp4
patch_elst cut bframes.mp4 elst_truncated.mp4
patch_elst media audio_delay.mp4 several_edits.mp4

# Fixtures of each subject of their own (scripts/fixtures/<subject>.sh), made in this folder
# with the helpers above.
for part in "$(dirname "$(readlink -f "$0")")"/fixtures/*.sh; do
  [ -e "$part" ] || continue
  # shellcheck source=/dev/null
  . "$part"
done
