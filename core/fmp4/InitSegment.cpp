#include "core/fmp4/InitSegment.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "core/fmp4/BoxCheck.h"
#include "core/fmp4/BoxWriter.h"

namespace fmp4 {

namespace {

constexpr uint32_t kMovieTimescale = 1000;
constexpr uint32_t kLargestSide = 65535;
constexpr uint32_t kFixedOne = 0x00010000;       // 1.0 in 16.16
constexpr uint32_t kFixedMinusOne = 0xFFFF0000;  // -1.0 in 16.16
constexpr uint32_t kMatrixW = 0x40000000;        // 1.0 in 2.30

// ftyp (ISO/IEC 14496-12 4.3). The brands claim only what the segments use, and are those
// that ffmpeg's own fragmented-MP4 HLS output lists (there with iso5 as the major brand),
// which hls.js, Chromium's and Safari's players and ffmpeg all read; none of them acts on
// the brands beyond that:
//   iso6  major: the newest structural brand used; it brings tfdt (ffmpeg signals its tfdt
//         boxes with it).
//   iso5  default-base-is-moof in every tfhd is defined from iso5 on; the flag may not be
//         used when an earlier structural brand (isom, iso2 to iso4) is listed, so none is.
//   mp41  the MP4 file format (esds and the MPEG-4 sample entries), for readers that look
//         for it.
// minor_version is informative; players ignore it.
void writeFileType(BoxWriter& writer) {
    const size_t box = writer.begin(fourCC("ftyp"));
    writer.u32(fourCC("iso6"));
    writer.u32(0);
    writer.u32(fourCC("iso6"));
    writer.u32(fourCC("iso5"));
    writer.u32(fourCC("mp41"));
    writer.end(box);
}

// The transformation matrix {a, b, u, c, d, v, x, y, w} of mvhd and tkhd (ISO/IEC 14496-12
// 8.2.2, 8.3.2): a point (p, q) of the picture is shown at (a p + c q + x, b p + d q + y),
// with y growing downwards, so {0, 1, 0, -1, 0, 0, 0, 0, 1} turns the picture 90 degrees
// clockwise. The translation stays 0, as ffmpeg's -display_rotation writes it.
void writeMatrix(BoxWriter& writer, uint32_t rotation) {
    uint32_t a = kFixedOne, b = 0, c = 0, d = kFixedOne;
    switch (rotation) {
        case 90:
            a = 0, b = kFixedOne, c = kFixedMinusOne, d = 0;
            break;
        case 180:
            a = kFixedMinusOne, d = kFixedMinusOne;
            break;
        case 270:
            a = 0, b = kFixedMinusOne, c = kFixedOne, d = 0;
            break;
        default:
            break;
    }
    for (uint32_t value : {a, b, uint32_t{0}, c, d, uint32_t{0}, uint32_t{0}, uint32_t{0}}) {
        writer.u32(value);
    }
    writer.u32(kMatrixW);
}

// mvhd, version 0: creation_time(32), modification_time(32), timescale(32), duration(32) = 0
// (the fragments carry the samples), rate(32) = 1.0, volume(16) = 1.0, reserved(16),
// reserved(32)[2], matrix(32)[9], pre_defined(32)[6], next_track_ID(32).
void writeMovieHeader(BoxWriter& writer, uint32_t nextTrackId) {
    const size_t box = writer.beginFull(fourCC("mvhd"), 0, 0);
    writer.u32(0);
    writer.u32(0);
    writer.u32(kMovieTimescale);
    writer.u32(0);
    writer.u32(kFixedOne);
    writer.u16(0x0100);
    writer.zeros(2 + 8);
    writeMatrix(writer, 0);
    writer.zeros(24);
    writer.u32(nextTrackId);
    writer.end(box);
}

// tkhd, version 0, flags track_enabled | track_in_movie | track_in_preview: creation_time,
// modification_time, track_ID, reserved(32), duration(32) = 0, reserved(32)[2], layer(16),
// alternate_group(16), volume(16) (1.0 for sound, else 0), reserved(16), matrix(32)[9],
// width(32) and height(32) in 16.16.
void writeTrackHeader(BoxWriter& writer, const TrackConfig& track) {
    constexpr uint32_t kEnabledInMovieInPreview = 0x000007;
    const size_t box = writer.beginFull(fourCC("tkhd"), 0, kEnabledInMovieInPreview);
    writer.u32(0);
    writer.u32(0);
    writer.u32(track.trackId);
    writer.u32(0);
    writer.u32(0);
    writer.zeros(8);
    writer.u16(0);
    writer.u16(0);
    writer.u16(track.kind == TrackKind::Audio ? 0x0100 : 0);
    writer.u16(0);
    writeMatrix(writer, track.rotation);
    const bool video = track.kind == TrackKind::Video;  // other tracks have no size
    writer.u32(video ? track.width << 16 : 0);
    writer.u32(video ? track.height << 16 : 0);
    writer.end(box);
}

// The packed ISO 639-2/T code of mdhd: pad(1) = 0, then each letter minus 0x60 in 5 bits.
// False for anything but three ASCII letters (either case); empty means "und".
bool packLanguage(const std::string& language, uint16_t& packed) {
    const std::string code = language.empty() ? "und" : language;
    if (code.size() != 3) {
        return false;
    }
    packed = 0;
    for (char letter : code) {
        const char lower =
            (letter >= 'A' && letter <= 'Z') ? static_cast<char>(letter + 32) : letter;
        if (lower < 'a' || lower > 'z') {
            return false;
        }
        packed = static_cast<uint16_t>((packed << 5) | (lower - 0x60));
    }
    return true;
}

// mdhd, version 0: creation_time, modification_time, timescale, duration(32) = 0, the packed
// language(16), pre_defined(16) = 0.
void writeMediaHeader(BoxWriter& writer, uint32_t timescale, uint16_t language) {
    const size_t box = writer.beginFull(fourCC("mdhd"), 0, 0);
    writer.u32(0);
    writer.u32(0);
    writer.u32(timescale);
    writer.u32(0);
    writer.u16(language);
    writer.u16(0);
    writer.end(box);
}

// hdlr: pre_defined(32) = 0, handler_type, reserved(32)[3] = 0, name (UTF-8, null-terminated).
void writeHandler(BoxWriter& writer, TrackKind kind) {
    static const char kVideoName[] = "VideoHandler";
    static const char kSoundName[] = "SoundHandler";
    const bool video = kind == TrackKind::Video;
    const size_t box = writer.beginFull(fourCC("hdlr"), 0, 0);
    writer.u32(0);
    writer.u32(video ? fourCC("vide") : fourCC("soun"));
    writer.zeros(12);
    const char* name = video ? kVideoName : kSoundName;
    writer.bytes(reinterpret_cast<const uint8_t*>(name), sizeof(kVideoName));
    writer.end(box);
}

// minf: the media's header (vmhd: flags 1, graphicsmode(16) = 0, opcolor(16)[3] = 0; smhd:
// balance(16) = 0, reserved(16)), dinf with a dref of one self-contained url (flags 1), and an
// stbl whose tables are empty but for the one sample entry.
void writeMediaInformation(BoxWriter& writer, const TrackConfig& track) {
    const size_t minf = writer.begin(fourCC("minf"));
    if (track.kind == TrackKind::Video) {
        const size_t vmhd = writer.beginFull(fourCC("vmhd"), 0, 1);
        writer.zeros(8);
        writer.end(vmhd);
    } else {
        const size_t smhd = writer.beginFull(fourCC("smhd"), 0, 0);
        writer.zeros(4);
        writer.end(smhd);
    }
    const size_t dinf = writer.begin(fourCC("dinf"));
    const size_t dref = writer.beginFull(fourCC("dref"), 0, 0);
    writer.u32(1);
    writer.end(writer.beginFull(fourCC("url "), 0, 1));
    writer.end(dref);
    writer.end(dinf);

    const size_t stbl = writer.begin(fourCC("stbl"));
    const size_t stsd = writer.beginFull(fourCC("stsd"), 0, 0);
    writer.u32(1);
    writer.bytes(track.sampleEntry.data(), track.sampleEntry.size());
    writer.end(stsd);
    for (uint32_t table : {fourCC("stts"), fourCC("stsc"), fourCC("stsz"), fourCC("stco")}) {
        const size_t box = writer.beginFull(table, 0, 0);
        if (table == fourCC("stsz")) {
            writer.u32(0);  // sample_size, before the count
        }
        writer.u32(0);  // entry_count, sample_count
        writer.end(box);
    }
    writer.end(stbl);
    writer.end(minf);
}

void writeTrack(BoxWriter& writer, const TrackConfig& track, uint16_t language) {
    const size_t trak = writer.begin(fourCC("trak"));
    writeTrackHeader(writer, track);
    const size_t mdia = writer.begin(fourCC("mdia"));
    writeMediaHeader(writer, track.timescale, language);
    writeHandler(writer, track.kind);
    writeMediaInformation(writer, track);
    writer.end(mdia);
    writer.end(trak);
}

// mvex with one trex per track: track_ID, default_sample_description_index = 1, and default
// duration, size and flags of 0 (every fragment states its own).
void writeMovieExtends(BoxWriter& writer, const std::vector<TrackConfig>& tracks) {
    const size_t mvex = writer.begin(fourCC("mvex"));
    for (const TrackConfig& track : tracks) {
        const size_t trex = writer.beginFull(fourCC("trex"), 0, 0);
        writer.u32(track.trackId);
        writer.u32(1);
        writer.u32(0);
        writer.u32(0);
        writer.u32(0);
        writer.end(trex);
    }
    writer.end(mvex);
}

bool validTrack(const TrackConfig& track) {
    if (track.trackId == 0 || track.timescale == 0 || !isOneBox(track.sampleEntry)) {
        return false;
    }
    if (track.kind == TrackKind::Audio) {
        return track.rotation == 0;
    }
    return track.width >= 1 && track.width <= kLargestSide && track.height >= 1 &&
           track.height <= kLargestSide &&
           (track.rotation == 0 || track.rotation == 90 || track.rotation == 180 ||
            track.rotation == 270);
}

}  // namespace

Fmp4Result writeInitSegment(const std::vector<TrackConfig>& tracks, std::vector<uint8_t>& out) {
    if (tracks.empty()) {
        return Fmp4Result::InvalidArgument;
    }
    std::vector<uint16_t> languages;
    std::set<uint32_t> ids;
    uint32_t largestId = 0;
    for (const TrackConfig& track : tracks) {
        uint16_t language = 0;
        if (!validTrack(track) || !packLanguage(track.language, language) ||
            !ids.insert(track.trackId).second) {
            return Fmp4Result::InvalidArgument;
        }
        languages.push_back(language);
        largestId = std::max(largestId, track.trackId);
    }
    const size_t before = out.size();
    BoxWriter writer(out);
    writeFileType(writer);
    const size_t moov = writer.begin(fourCC("moov"));
    writeMovieHeader(writer, largestId == UINT32_MAX ? largestId : largestId + 1);
    for (size_t i = 0; i < tracks.size(); ++i) {
        writeTrack(writer, tracks[i], languages[i]);
    }
    writeMovieExtends(writer, tracks);
    writer.end(moov);
    if (writer.overflowed()) {
        out.resize(before);
        return Fmp4Result::TooLarge;
    }
    return Fmp4Result::Ok;
}

}  // namespace fmp4
