#pragma once
// A small EBML writer for the reader's tests: Matroska files built element by element, for
// the shapes ffmpeg's muxer never writes (laced blocks of each kind, BlockGroups with
// ReferenceBlock, LanguageBCP47, header stripping) and for hostile ones.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace testmkv {

using Bytes = std::vector<uint8_t>;

// IDs as written (marker bits included).
enum : uint32_t {
    kEbml = 0x1A45DFA3,
    kEbmlVersion = 0x4286,
    kEbmlReadVersion = 0x42F7,
    kDocType = 0x4282,
    kDocTypeReadVersion = 0x4285,
    kSegment = 0x18538067,
    kSeekHead = 0x114D9B74,
    kSeek = 0x4DBB,
    kSeekId = 0x53AB,
    kSeekPosition = 0x53AC,
    kInfo = 0x1549A966,
    kTimestampScale = 0x2AD7B1,
    kDuration = 0x4489,
    kTracks = 0x1654AE6B,
    kTrackEntry = 0xAE,
    kTrackNumber = 0xD7,
    kTrackType = 0x83,
    kFlagDefault = 0x88,
    kFlagForced = 0x55AA,
    kCodecId = 0x86,
    kCodecPrivate = 0x63A2,
    kDefaultDuration = 0x23E383,
    kCodecDelay = 0x56AA,
    kName = 0x536E,
    kLanguage = 0x22B59C,
    kLanguageBcp47 = 0x22B59D,
    kAudio = 0xE1,
    kSamplingFrequency = 0xB5,
    kOutputSamplingFrequency = 0x78B5,
    kChannels = 0x9F,
    kVideo = 0xE0,
    kPixelWidth = 0xB0,
    kPixelHeight = 0xBA,
    kContentEncodings = 0x6D80,
    kContentEncoding = 0x6240,
    kContentEncodingType = 0x5033,
    kContentEncodingScope = 0x5032,
    kContentCompression = 0x5034,
    kContentCompAlgo = 0x4254,
    kContentCompSettings = 0x4255,
    kCluster = 0x1F43B675,
    kTimestamp = 0xE7,
    kSimpleBlock = 0xA3,
    kBlockGroup = 0xA0,
    kBlock = 0xA1,
    kBlockDuration = 0x9B,
    kReferenceBlock = 0xFB,
    kCues = 0x1C53BB6B,
    kCuePoint = 0xBB,
    kCueTime = 0xB3,
    kCueTrackPositions = 0xB7,
    kCueTrack = 0xF7,
    kCueClusterPosition = 0xF1,
    kVoid = 0xEC,
};

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

inline Bytes cat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

inline Bytes id(uint32_t value) {
    Bytes out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if ((value >> shift) != 0 || !out.empty()) {
            out.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    return out;
}

// An EBML size: the shortest form, or exactly length bytes.
inline Bytes size(uint64_t value, int length = 0) {
    if (length == 0) {
        length = 1;
        while (length < 8 && value >= (uint64_t{1} << (7 * length)) - 1) {
            ++length;
        }
    }
    Bytes out(static_cast<size_t>(length));
    for (int i = length - 1; i >= 0; --i) {
        out[static_cast<size_t>(i)] = static_cast<uint8_t>(value);
        value >>= 8;
    }
    out[0] = static_cast<uint8_t>(out[0] | (0x80 >> (length - 1)));
    return out;
}

// The size that means "unknown" (all value bits set), in one byte.
inline Bytes unknownSize() {
    return {0xFF};
}

inline Bytes element(uint32_t elementId, const Bytes& body) {
    return cat({id(elementId), size(body.size()), body});
}

inline Bytes uintElement(uint32_t elementId, uint64_t value) {
    Bytes body;
    do {
        body.insert(body.begin(), static_cast<uint8_t>(value));
        value >>= 8;
    } while (value != 0);
    return element(elementId, body);
}

inline Bytes floatElement(uint32_t elementId, double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    Bytes body(8);
    for (int i = 7; i >= 0; --i) {
        body[static_cast<size_t>(i)] = static_cast<uint8_t>(bits);
        bits >>= 8;
    }
    return element(elementId, body);
}

inline Bytes stringElement(uint32_t elementId, const std::string& value) {
    return element(elementId, Bytes(value.begin(), value.end()));
}

inline Bytes ebmlHeader(const std::string& docType = "matroska", uint64_t readVersion = 2) {
    return element(kEbml, cat({uintElement(kEbmlVersion, 1), uintElement(kEbmlReadVersion, 1),
                               stringElement(kDocType, docType),
                               uintElement(kDocTypeReadVersion, readVersion)}));
}

// Info with a TimestampScale, and a Duration unless it is negative.
inline Bytes info(double duration, uint64_t scale = 1000000) {
    Bytes body = uintElement(kTimestampScale, scale);
    if (duration >= 0) {
        body = cat({body, floatElement(kDuration, duration)});
    }
    return element(kInfo, body);
}

struct TrackShape {
    uint64_t number = 1;
    uint64_t type = 2;  // 1 video, 2 audio, 0x11 subtitle
    std::string codecId = "A_AC3";
    Bytes codecPrivate;
    uint64_t defaultDuration = 0;  // ns; 0 leaves it out
    uint64_t codecDelay = 0;
    std::string language = "und";
    std::string languageBcp47;  // empty leaves it out
    std::string name;
    double samplingFrequency = 48000;
    double outputSamplingFrequency = 0;  // 0 leaves it out
    uint64_t channels = 2;
    Bytes extra;  // more children, written last
};

inline Bytes trackEntry(const TrackShape& shape) {
    std::vector<Bytes> children = {
        uintElement(kTrackNumber, shape.number), uintElement(kTrackType, shape.type),
        stringElement(kCodecId, shape.codecId), stringElement(kLanguage, shape.language)};
    if (!shape.codecPrivate.empty()) {
        children.push_back(element(kCodecPrivate, shape.codecPrivate));
    }
    if (shape.defaultDuration != 0) {
        children.push_back(uintElement(kDefaultDuration, shape.defaultDuration));
    }
    if (shape.codecDelay != 0) {
        children.push_back(uintElement(kCodecDelay, shape.codecDelay));
    }
    if (!shape.languageBcp47.empty()) {
        children.push_back(stringElement(kLanguageBcp47, shape.languageBcp47));
    }
    if (!shape.name.empty()) {
        children.push_back(stringElement(kName, shape.name));
    }
    if (shape.type == 2) {
        Bytes audio = cat({floatElement(kSamplingFrequency, shape.samplingFrequency),
                           uintElement(kChannels, shape.channels)});
        if (shape.outputSamplingFrequency != 0) {
            audio =
                cat({audio, floatElement(kOutputSamplingFrequency, shape.outputSamplingFrequency)});
        }
        children.push_back(element(kAudio, audio));
    }
    if (shape.type == 1) {
        children.push_back(
            element(kVideo, cat({uintElement(kPixelWidth, 160), uintElement(kPixelHeight, 120)})));
    }
    children.push_back(shape.extra);
    return element(kTrackEntry, cat(children));
}

enum class Lacing { None, Xiph, Ebml, Fixed };

// The body of a Block or SimpleBlock: track number, relative timestamp, flags, lace header,
// frames. Xiph sizes are runs of 255 and a last byte; EBML sizes are the first size as an
// EBML size, then differences as signed EBML numbers (value + bias of their length).
inline Bytes blockBody(uint64_t track, int16_t time, uint8_t flags,
                       const std::vector<Bytes>& frames, Lacing lacing) {
    const uint8_t lacingBits = lacing == Lacing::Xiph    ? 0x02
                               : lacing == Lacing::Fixed ? 0x04
                               : lacing == Lacing::Ebml  ? 0x06
                                                         : 0x00;
    Bytes out = cat({size(track),
                     {static_cast<uint8_t>(static_cast<uint16_t>(time) >> 8),
                      static_cast<uint8_t>(time), static_cast<uint8_t>(flags | lacingBits)}});
    if (lacing != Lacing::None) {
        out.push_back(static_cast<uint8_t>(frames.size() - 1));
    }
    if (lacing == Lacing::Xiph) {
        for (size_t i = 0; i + 1 < frames.size(); ++i) {
            size_t left = frames[i].size();
            while (left >= 255) {
                out.push_back(255);
                left -= 255;
            }
            out.push_back(static_cast<uint8_t>(left));
        }
    } else if (lacing == Lacing::Ebml) {
        out = cat({out, size(frames[0].size())});
        for (size_t i = 1; i + 1 < frames.size(); ++i) {
            const int64_t difference =
                static_cast<int64_t>(frames[i].size()) - static_cast<int64_t>(frames[i - 1].size());
            int length = 1;
            while (length < 8 && (difference < -((int64_t{1} << (7 * length - 1)) - 1) ||
                                  difference > (int64_t{1} << (7 * length - 1)) - 1)) {
                ++length;
            }
            const int64_t bias = (int64_t{1} << (7 * length - 1)) - 1;
            out = cat({out, size(static_cast<uint64_t>(difference + bias), length)});
        }
    }
    for (const Bytes& frame : frames) {
        out = cat({out, frame});
    }
    return out;
}

inline Bytes simpleBlock(uint64_t track, int16_t time, bool key, const std::vector<Bytes>& frames,
                         Lacing lacing = Lacing::None) {
    return element(kSimpleBlock, blockBody(track, time, key ? 0x80 : 0x00, frames, lacing));
}

// A BlockGroup: the Block, then BlockDuration when duration >= 0, then ReferenceBlock when
// reference != 0 (which makes it a frame that is not a key frame).
inline Bytes blockGroup(uint64_t track, int16_t time, const std::vector<Bytes>& frames,
                        Lacing lacing, int64_t duration, int64_t reference) {
    Bytes body = element(kBlock, blockBody(track, time, 0, frames, lacing));
    if (duration >= 0) {
        body = cat({body, uintElement(kBlockDuration, static_cast<uint64_t>(duration))});
    }
    if (reference != 0) {
        Bytes value(2);
        value[0] = static_cast<uint8_t>(static_cast<uint64_t>(reference) >> 8);
        value[1] = static_cast<uint8_t>(reference);
        body = cat({body, element(kReferenceBlock, value)});
    }
    return element(kBlockGroup, body);
}

inline Bytes cluster(uint64_t timestamp, const std::vector<Bytes>& blocks) {
    return element(kCluster, cat({uintElement(kTimestamp, timestamp), cat(blocks)}));
}

// A whole file: EBML header, then a Segment of Info, Tracks and the given elements (clusters,
// Cues), sized or of unknown size.
inline Bytes file(const std::vector<TrackShape>& tracks, const std::vector<Bytes>& body,
                  double duration = -1, bool unknownSegmentSize = false,
                  const std::string& docType = "matroska") {
    std::vector<Bytes> entries;
    for (const TrackShape& shape : tracks) {
        entries.push_back(trackEntry(shape));
    }
    const Bytes children = cat({info(duration), element(kTracks, cat(entries)), cat(body)});
    const Bytes segment =
        unknownSegmentSize
            ? cat({id(kSegment), Bytes{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, children})
            : element(kSegment, children);
    return cat({ebmlHeader(docType), segment});
}

// A CuePoint: a key frame of track at time in the cluster at position (from the segment's
// body).
inline Bytes cuePoint(uint64_t time, uint64_t position, uint64_t track = 1) {
    return element(
        kCuePoint,
        cat({uintElement(kCueTime, time),
             element(kCueTrackPositions, cat({uintElement(kCueTrack, track),
                                              uintElement(kCueClusterPosition, position)}))}));
}

// A Seek entry of a SeekHead: the element with this ID lies at position.
inline Bytes seek(uint32_t target, uint64_t position) {
    return element(kSeek,
                   cat({element(kSeekId, id(target)), uintElement(kSeekPosition, position)}));
}

struct CuePlace {
    uint64_t time = 0;
    uint64_t track = 1;
    size_t cluster = 0;  // index into the file's clusters
};

// A file as ffmpeg lays one out: a SeekHead pointing at the Cues, Info, Tracks, the clusters,
// then the Cues, with positions from the segment's body.
inline Bytes indexedFile(const std::vector<TrackShape>& tracks, const std::vector<Bytes>& clusters,
                         const std::vector<CuePlace>& cues, double duration = -1) {
    std::vector<Bytes> entries;
    for (const TrackShape& shape : tracks) {
        entries.push_back(trackEntry(shape));
    }
    const Bytes head = cat({info(duration), element(kTracks, cat(entries))});
    uint64_t cuesAt = 0;
    Bytes seekHead;
    std::vector<uint64_t> clusterAt;
    for (int round = 0; round < 4; ++round) {  // the SeekHead's size depends on cuesAt
        seekHead = element(kSeekHead, seek(kCues, cuesAt));
        clusterAt.clear();
        uint64_t at = seekHead.size() + head.size();
        for (const Bytes& clusterBytes : clusters) {
            clusterAt.push_back(at);
            at += clusterBytes.size();
        }
        cuesAt = at;
    }
    std::vector<Bytes> points;
    for (const CuePlace& cue : cues) {
        points.push_back(cuePoint(cue.time, clusterAt.at(cue.cluster), cue.track));
    }
    return cat({ebmlHeader(), element(kSegment, cat({seekHead, head, cat(clusters),
                                                     element(kCues, cat(points))}))});
}

}  // namespace testmkv
