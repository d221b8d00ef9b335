#pragma once
// Builds small MP4 files box by box for tests that need exact tables: one chunk per track,
// the media data of all tracks in one mdat after the movie box.

#include <cstdint>
#include <string>
#include <vector>

namespace testmp4 {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}
inline void put16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}
inline void append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}
inline Bytes box(const char* type, const Bytes& payload) {
    Bytes out;
    put32(out, static_cast<uint32_t>(payload.size() + 8));
    out.insert(out.end(), type, type + 4);
    append(out, payload);
    return out;
}
inline Bytes fullBox(const char* type, uint32_t versionFlags, const Bytes& payload) {
    Bytes body;
    put32(body, versionFlags);
    append(body, payload);
    return box(type, body);
}

// esds with an ES_Descriptor holding a DecoderConfigDescriptor and the given specific info.
inline Bytes esds(uint8_t objectType, const Bytes& specificInfo) {
    Bytes dsi = {0x05, static_cast<uint8_t>(specificInfo.size())};
    append(dsi, specificInfo);
    Bytes dcd = {0x04, static_cast<uint8_t>(13 + dsi.size()), objectType, 0x15, 0, 0, 0};
    put32(dcd, 0);
    put32(dcd, 0);
    append(dcd, dsi);
    Bytes es = {0x03, static_cast<uint8_t>(3 + dcd.size() + 3), 0, 1, 0};
    append(es, dcd);
    append(es, Bytes{0x06, 0x01, 0x02});
    return fullBox("esds", 0, es);
}

inline Bytes mp4aEntry(const Bytes& esdsBox) {
    Bytes body(6, 0);
    put16(body, 1);
    body.resize(body.size() + 8, 0);
    put16(body, 2);
    put16(body, 16);
    put32(body, 0);
    put32(body, 44100U << 16);
    append(body, esdsBox);
    return box("mp4a", body);
}

inline Bytes avc1Entry(const Bytes& avcC) {
    Bytes body(6, 0);
    put16(body, 1);
    body.resize(body.size() + 16, 0);
    put16(body, 16);
    put16(body, 16);
    body.resize(body.size() + 50, 0);
    append(body, box("avcC", avcC));
    return box("avc1", body);
}

struct Track {
    std::string handler = "soun";
    Bytes sampleEntry;
    uint32_t timescale = 44100;
    uint64_t duration = 0;
    std::vector<std::pair<uint32_t, uint32_t>> stts;  // count, delta
    std::vector<std::pair<uint32_t, uint32_t>> ctts;  // count, offset (raw bits)
    bool hasStss = false;
    std::vector<uint32_t> stss;        // 1-based
    std::vector<Bytes> samples;        // in order, one after another
    uint32_t stscSamplesPerChunk = 0;  // samples per chunk; 0: one chunk of all
    uint32_t compactSizeBits = 0;      // 0: stsz; 4, 8 or 16: stz2 with that field size
    bool wideOffsets = false;          // co64 instead of stco
    Bytes edts;                        // a whole box placed after tkhd; none when empty
    // The track header's flags, alternate group, matrix ({a, b, u, c, d, v, x, y, w}; zeros
    // when empty) and size, the media header's language, the handler's name (after its reserved
    // fields, as given), a whole udta box placed after mdia, the version of stsd.
    uint32_t tkhdFlags = 7;
    uint16_t alternateGroup = 0;
    std::vector<int32_t> matrix;
    uint32_t width = 0;  // tkhd's, in pixels
    uint32_t height = 0;
    uint16_t language = 0x15C7;  // "eng"
    Bytes handlerName = {0};
    Bytes udta;
    uint8_t stsdVersion = 0;
};

// An AAC track of count samples of 10 to 16 bytes, 1024 ticks each at 44.1 kHz.
inline Track audioTrack(size_t count) {
    Track track;
    track.sampleEntry = mp4aEntry(esds(0x40, {0x12, 0x10}));
    track.stts = {{static_cast<uint32_t>(count), 1024}};
    for (size_t i = 0; i < count; ++i) {
        track.samples.push_back(Bytes(10 + i % 7, static_cast<uint8_t>(i)));
    }
    return track;
}

// The sizes of a track as stsz or stz2.
inline Bytes sizeBox(const Track& t) {
    Bytes body;
    const auto count = static_cast<uint32_t>(t.samples.size());
    if (t.compactSizeBits == 0) {
        put32(body, 0);
        put32(body, count);
        for (const Bytes& s : t.samples) {
            put32(body, static_cast<uint32_t>(s.size()));
        }
        return fullBox("stsz", 0, body);
    }
    put32(body, t.compactSizeBits);
    put32(body, count);
    for (size_t i = 0; i < t.samples.size(); ++i) {
        const auto size = static_cast<uint32_t>(t.samples[i].size());
        if (t.compactSizeBits == 16) {
            put16(body, static_cast<uint16_t>(size));
        } else if (t.compactSizeBits == 8) {
            body.push_back(static_cast<uint8_t>(size));
        } else if (i % 2 == 0) {
            body.push_back(static_cast<uint8_t>(size << 4));
        } else {
            body.back() = static_cast<uint8_t>(body.back() | (size & 0x0F));
        }
    }
    return fullBox("stz2", 0, body);
}

// The offset of a track's one chunk as stco or co64.
inline Bytes chunkOffsetBox(const Track& t, uint64_t offset) {
    // The samples lie one after another; a chunk starts every stscSamplesPerChunk of them.
    const size_t perChunk = t.stscSamplesPerChunk != 0 ? t.stscSamplesPerChunk : t.samples.size();
    std::vector<uint64_t> starts;
    uint64_t at = offset;
    for (size_t i = 0; i < t.samples.size(); ++i) {
        if (perChunk == 0 || i % perChunk == 0) {
            starts.push_back(at);
        }
        at += t.samples[i].size();
    }
    if (starts.empty()) {
        starts.push_back(offset);
    }
    Bytes body;
    put32(body, static_cast<uint32_t>(starts.size()));
    for (uint64_t start : starts) {
        if (t.wideOffsets) {
            put32(body, static_cast<uint32_t>(start >> 32));
        }
        put32(body, static_cast<uint32_t>(start));
    }
    return fullBox(t.wideOffsets ? "co64" : "stco", 0, body);
}

// A complete file: ftyp, moov (mvhd, one trak per track, then moovExtra), mdat.
inline Bytes buildFile(uint32_t movieTimescale, uint32_t movieDuration,
                       const std::vector<Track>& tracks, const Bytes& moovExtra = {}) {
    Bytes mdatPayload;
    std::vector<size_t> chunkStart;
    for (const Track& track : tracks) {
        chunkStart.push_back(mdatPayload.size());
        for (const Bytes& sample : track.samples) {
            append(mdatPayload, sample);
        }
    }
    auto moovFor = [&](uint32_t mdatOffset) {
        Bytes mvhd;
        put32(mvhd, 0);
        put32(mvhd, 0);
        put32(mvhd, movieTimescale);
        put32(mvhd, movieDuration);
        mvhd.resize(mvhd.size() + 80, 0);
        Bytes moov = fullBox("mvhd", 0, mvhd);
        for (size_t i = 0; i < tracks.size(); ++i) {
            const Track& t = tracks[i];
            Bytes tkhd;
            put32(tkhd, 0);
            put32(tkhd, 0);
            put32(tkhd, static_cast<uint32_t>(i + 1));
            tkhd.resize(tkhd.size() + 18, 0);  // reserved, duration, reserved, layer
            put16(tkhd, t.alternateGroup);
            put32(tkhd, 0);  // volume, reserved
            for (size_t k = 0; k < 9; ++k) {
                put32(tkhd, k < t.matrix.size() ? static_cast<uint32_t>(t.matrix[k]) : 0);
            }
            put32(tkhd, t.width << 16);
            put32(tkhd, t.height << 16);
            Bytes mdhd;
            put32(mdhd, 0);
            put32(mdhd, 0);
            put32(mdhd, t.timescale);
            put32(mdhd, static_cast<uint32_t>(t.duration));
            put16(mdhd, t.language);
            put16(mdhd, 0);
            Bytes hdlr;
            put32(hdlr, 0);
            hdlr.insert(hdlr.end(), t.handler.begin(), t.handler.end());
            hdlr.resize(hdlr.size() + 12, 0);
            append(hdlr, t.handlerName);
            Bytes stsd;
            put32(stsd, 1);
            append(stsd, t.sampleEntry);
            Bytes stts;
            put32(stts, static_cast<uint32_t>(t.stts.size()));
            for (auto [count, delta] : t.stts) {
                put32(stts, count);
                put32(stts, delta);
            }
            Bytes stsc;
            put32(stsc, 1);
            put32(stsc, 1);
            put32(stsc, t.stscSamplesPerChunk ? t.stscSamplesPerChunk
                                              : static_cast<uint32_t>(t.samples.size()));
            put32(stsc, 1);
            Bytes stbl = fullBox("stsd", uint32_t{t.stsdVersion} << 24, stsd);
            append(stbl, fullBox("stts", 0, stts));
            if (!t.ctts.empty()) {
                Bytes ctts;
                put32(ctts, static_cast<uint32_t>(t.ctts.size()));
                for (auto [count, offset] : t.ctts) {
                    put32(ctts, count);
                    put32(ctts, offset);
                }
                append(stbl, fullBox("ctts", 1U << 24, ctts));
            }
            if (t.hasStss) {
                Bytes stss;
                put32(stss, static_cast<uint32_t>(t.stss.size()));
                for (uint32_t n : t.stss) {
                    put32(stss, n);
                }
                append(stbl, fullBox("stss", 0, stss));
            }
            append(stbl, fullBox("stsc", 0, stsc));
            append(stbl, sizeBox(t));
            append(stbl, chunkOffsetBox(t, mdatOffset + chunkStart[i]));
            Bytes minf = box("stbl", stbl);
            Bytes mdia = fullBox("mdhd", 0, mdhd);
            append(mdia, fullBox("hdlr", 0, hdlr));
            append(mdia, box("minf", minf));
            Bytes trak = fullBox("tkhd", t.tkhdFlags, tkhd);
            append(trak, t.edts);
            append(trak, box("mdia", mdia));
            append(trak, t.udta);
            append(moov, box("trak", trak));
        }
        append(moov, moovExtra);
        return box("moov", moov);
    };
    Bytes ftyp = box("ftyp", Bytes{'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm'});
    const size_t moovSize = moovFor(0).size();
    const auto mdatOffset = static_cast<uint32_t>(ftyp.size() + moovSize + 8);
    Bytes file = ftyp;
    append(file, moovFor(mdatOffset));
    append(file, box("mdat", mdatPayload));
    return file;
}

struct FragmentSample {
    uint32_t duration;
    int32_t compositionOffset;
    bool sync;
    Bytes data;
};

// A moof (one traf, one trun with every per-sample field, default-base-is-moof) followed
// by its mdat, for appending to a file at offset moofOffset.
inline Bytes fragment(uint32_t trackId, uint64_t decodeTime,
                      const std::vector<FragmentSample>& samples) {
    auto build = [&](uint32_t dataOffset) {
        Bytes tfhd;
        put32(tfhd, trackId);
        Bytes tfdt;
        put32(tfdt, static_cast<uint32_t>(decodeTime >> 32));
        put32(tfdt, static_cast<uint32_t>(decodeTime));
        Bytes trun;
        put32(trun, static_cast<uint32_t>(samples.size()));
        put32(trun, dataOffset);
        for (const FragmentSample& s : samples) {
            put32(trun, s.duration);
            put32(trun, static_cast<uint32_t>(s.data.size()));
            put32(trun, s.sync ? 0x02000000U : 0x01010000U);
            put32(trun, static_cast<uint32_t>(s.compositionOffset));
        }
        Bytes traf = fullBox("tfhd", 0x020000, tfhd);
        append(traf, fullBox("tfdt", 1U << 24, tfdt));
        append(traf, fullBox("trun", 0x000F01, trun));
        Bytes mfhd;
        put32(mfhd, 1);
        Bytes moof = fullBox("mfhd", 0, mfhd);
        append(moof, box("traf", traf));
        return box("moof", moof);
    };
    const size_t moofSize = build(0).size();
    Bytes out = build(static_cast<uint32_t>(moofSize + 8));
    Bytes media;
    for (const FragmentSample& s : samples) {
        append(media, s.data);
    }
    append(out, box("mdat", media));
    return out;
}

}  // namespace testmp4
