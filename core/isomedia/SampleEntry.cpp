#include "core/isomedia/SampleEntry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/codec/Ac3.h"
#include "core/codec/AudioSpecificConfig.h"
#include "core/codec/CodecString.h"
#include "core/isomedia/BoxWalker.h"
#include "core/isomedia/IsoFile.h"

namespace isomedia {
namespace {

using codec::Codec;

enum class EntryKind { Visual, Audio, Other };

struct EntryType {
    uint32_t type;
    Codec codec;
    EntryKind kind;
};

// The entry types this reader names (ISO/IEC 14496-12, -14, -15, the codecs' own MP4
// bindings, and QuickTime's sound formats). mp4a and mp4v are named by their esds.
const EntryType kEntryTypes[] = {
    {fourCC("avc1"), Codec::H264, EntryKind::Visual},
    {fourCC("avc3"), Codec::H264, EntryKind::Visual},
    {fourCC("hvc1"), Codec::HEVC, EntryKind::Visual},
    {fourCC("hev1"), Codec::HEVC, EntryKind::Visual},
    {fourCC("av01"), Codec::AV1, EntryKind::Visual},
    {fourCC("vp09"), Codec::VP9, EntryKind::Visual},
    {fourCC("vp08"), Codec::VP8, EntryKind::Visual},
    {fourCC("mp4v"), Codec::Unknown, EntryKind::Visual},
    {fourCC("mp4a"), Codec::Unknown, EntryKind::Audio},
    {fourCC(".mp3"), Codec::MP3, EntryKind::Audio},
    {0x6D730055, Codec::MP3, EntryKind::Audio},  // 'ms' 0x0055: QuickTime's MPEG layer 3
    {fourCC("ac-3"), Codec::AC3, EntryKind::Audio},
    {fourCC("ec-3"), Codec::EAC3, EntryKind::Audio},
    {fourCC("Opus"), Codec::Opus, EntryKind::Audio},
    {fourCC("fLaC"), Codec::FLAC, EntryKind::Audio},
    {fourCC("alac"), Codec::ALAC, EntryKind::Audio},
    {fourCC("lpcm"), Codec::PCM, EntryKind::Audio},
    {fourCC("sowt"), Codec::PCM, EntryKind::Audio},
    {fourCC("twos"), Codec::PCM, EntryKind::Audio},
    {fourCC("ipcm"), Codec::PCM, EntryKind::Audio},
    {fourCC("fpcm"), Codec::PCM, EntryKind::Audio},
    {fourCC("in24"), Codec::PCM, EntryKind::Audio},
    {fourCC("in32"), Codec::PCM, EntryKind::Audio},
    {fourCC("fl32"), Codec::PCM, EntryKind::Audio},
    {fourCC("fl64"), Codec::PCM, EntryKind::Audio},
    {fourCC("raw "), Codec::PCM, EntryKind::Audio},
    {fourCC("dtsc"), Codec::DTS, EntryKind::Audio},
    {fourCC("dtsh"), Codec::DTS, EntryKind::Audio},
    {fourCC("dtsl"), Codec::DTS, EntryKind::Audio},
    {fourCC("dtse"), Codec::DTS, EntryKind::Audio},
    {fourCC("mlpa"), Codec::TrueHD, EntryKind::Audio},
    {fourCC("tx3g"), Codec::MovText, EntryKind::Other},
    {fourCC("wvtt"), Codec::WebVTT, EntryKind::Other},
    {fourCC("stpp"), Codec::TTML, EntryKind::Other},
    {fourCC("c608"), Codec::CEA608, EntryKind::Other},
    {fourCC("tmcd"), Codec::Data, EntryKind::Other},  // timecode
    {fourCC("mett"), Codec::Data, EntryKind::Other},  // timed metadata
    {fourCC("metx"), Codec::Data, EntryKind::Other},
    {fourCC("gpmd"), Codec::Data, EntryKind::Other},  // a camera's telemetry
};

// Configuration boxes, and whether each is a full box (version and flags first).
struct ConfigurationType {
    uint32_t type;
    bool fullBox;
};
const ConfigurationType kConfigurationTypes[] = {
    {fourCC("avcC"), false}, {fourCC("hvcC"), false}, {fourCC("av1C"), false},
    {fourCC("vpcC"), true},  {fourCC("esds"), true},  {fourCC("dac3"), false},
    {fourCC("dec3"), false}, {fourCC("dOps"), false}, {fourCC("dfLa"), true},
    {fourCC("alac"), true},  {fourCC("pcmC"), true},  {fourCC("ddts"), false},
    {fourCC("dmlp"), false}, {fourCC("vttC"), false},
};

bool isPassthrough(uint32_t type) {
    return type == fourCC("colr") || type == fourCC("pasp") || type == fourCC("btrt") ||
           type == fourCC("clli") || type == fourCC("mdcv");
}

// Bytes of the fixed fields before the child boxes (ISO/IEC 14496-12 12.1.3, 12.2.3, and
// the QuickTime sound descriptions: version 1 adds 16 bytes, version 2 36). A file whose
// stsd is of version 1 uses the ISO AudioSampleEntryV1, which adds none.
uint64_t fixedFieldBytes(EntryKind kind, uint32_t type, uint8_t stsdVersion, ByteReader entry) {
    if (kind == EntryKind::Visual) {
        return 78;
    }
    if (kind == EntryKind::Audio) {
        uint16_t soundVersion = 0;
        if (stsdVersion != 0 || !entry.skip(8) || !entry.readU16(soundVersion)) {
            return 28;
        }
        return 28 + (soundVersion == 1 ? 16 : soundVersion == 2 ? 36 : 0);
    }
    if (type == fourCC("wvtt")) {
        return 8;  // reserved and data_reference_index: a plain-text entry
    }
    return UINT64_MAX;  // entries whose children are not read
}

uint32_t read32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The sound fields of the entry's fixed part.
void readSoundFields(ByteReader entry, uint8_t stsdVersion, IsoTrack& track) {
    uint16_t version = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    if (!entry.skip(8) || !entry.readU16(version) || !entry.skip(6) || !entry.readU16(channels) ||
        !entry.readU16(bits) || !entry.skip(4) || !entry.readU32(rate)) {
        return;
    }
    track.channelCount = channels;
    track.sampleSize = bits;
    track.sampleRate = rate >> 16;
    if (stsdVersion != 0 || version != 2) {
        return;
    }
    // Version 2: sizeOfStructOnly, a 64-bit float rate, the channel count, 0x7F000000, bits
    // per channel, the LPCM format flags.
    uint32_t size = 0, wideChannels = 0, marker = 0, wideBits = 0, flags = 0;
    uint64_t rateBits = 0;
    if (!entry.readU32(size) || !entry.readU64(rateBits) || !entry.readU32(wideChannels) ||
        !entry.readU32(marker) || !entry.readU32(wideBits) || !entry.readU32(flags)) {
        return;
    }
    double wideRate = 0;
    std::memcpy(&wideRate, &rateBits, sizeof(wideRate));
    if (std::isfinite(wideRate) && wideRate >= 1 && wideRate < 4.0e9) {
        track.sampleRate = static_cast<uint32_t>(std::lround(wideRate));
    }
    track.channelCount = static_cast<uint16_t>(std::min<uint32_t>(wideChannels, UINT16_MAX));
    track.sampleSize = static_cast<uint16_t>(std::min<uint32_t>(wideBits, UINT16_MAX));
    if (track.sampleEntryType == fourCC("lpcm")) {
        // kAudioFormatFlagIsFloat 1, IsBigEndian 2, IsSignedInteger 4
        track.pcm.isFloat = (flags & 1U) != 0;
        track.pcm.bigEndian = (flags & 2U) != 0;
        track.pcm.isSigned = (flags & 4U) != 0 || track.pcm.isFloat;
    }
}

// PCM layouts by entry type; QuickTime's 'enda' (little endian) may then turn the order.
void setPcmLayout(IsoTrack& track) {
    const uint32_t type = track.sampleEntryType;
    codec::PcmFormat& pcm = track.pcm;
    if (type == fourCC("lpcm")) {
        pcm.bits = static_cast<uint8_t>(std::min<uint16_t>(track.sampleSize, 64));
        return;
    }
    pcm.bits = static_cast<uint8_t>(std::min<uint16_t>(track.sampleSize, 64));
    pcm.bigEndian = true;
    pcm.isSigned = true;
    if (type == fourCC("sowt")) {
        pcm.bigEndian = false;
    } else if (type == fourCC("raw ")) {
        pcm.bits = 8;
        pcm.isSigned = false;
    } else if (type == fourCC("in24")) {
        pcm.bits = 24;
    } else if (type == fourCC("in32")) {
        pcm.bits = 32;
    } else if (type == fourCC("fl32") || type == fourCC("fl64")) {
        pcm.bits = type == fourCC("fl32") ? 32 : 64;
        pcm.isFloat = true;
    } else if (type == fourCC("fpcm")) {
        pcm.isFloat = true;
    }
    if (pcm.bits != 0) {
        track.sampleSize = pcm.bits;
    }
}

void readColour(ByteReader colr, IsoTrack& track) {
    // colour_type 'nclx': primaries(16) transfer(16) matrix(16) full_range(1) reserved(7)
    uint32_t kind = 0;
    uint16_t primaries = 0, transfer = 0, matrix = 0;
    uint8_t range = 0;
    if (!colr.readU32(kind) || kind != fourCC("nclx") || !colr.readU16(primaries) ||
        !colr.readU16(transfer) || !colr.readU16(matrix) || !colr.readU8(range) ||
        primaries > 255 || transfer > 255 || matrix > 255) {
        return;
    }
    track.hasColour = true;
    track.colour.primaries = static_cast<uint8_t>(primaries);
    track.colour.transfer = static_cast<uint8_t>(transfer);
    track.colour.matrix = static_cast<uint8_t>(matrix);
    track.colour.fullRange = (range & 0x80U) != 0;
}

// The codec of an mp4a or mp4v entry, from its esds object type indication.
Codec codecOfMpeg4(uint32_t entryType, uint8_t objectType) {
    if (entryType == fourCC("mp4v")) {
        return objectType == 0x20 ? Codec::MPEG4Visual : Codec::Unknown;
    }
    switch (objectType) {
        case 0x40:  // MPEG-4 audio
        case 0x66:  // MPEG-2 AAC Main, LC, SSR
        case 0x67:
        case 0x68:
            return Codec::AAC;
        case 0x69:  // MPEG-2 (13818-3) audio: layer III at the lower rates
        case 0x6B:  // MPEG-1 audio
            return Codec::MP3;
        default:
            return Codec::Unknown;
    }
}

// Where the configuration says more truly than the entry: the channels and rate of the
// stream, and the bits of lossless and PCM samples.
void applyConfiguration(IsoTrack& track) {
    const std::vector<uint8_t>& c = track.configuration;
    const uint32_t type = track.configurationType;
    if (track.codec == Codec::AAC) {
        codec::AudioSpecificConfig asc;
        if (!codec::parseAudioSpecificConfig(c.data(), c.size(), asc)) {
            return;
        }
        if (asc.channelCount != 0) {
            track.channelCount = static_cast<uint16_t>(asc.channelCount);
        }
        const uint32_t rate = asc.outputSamplingFrequency();
        // SBR signalled implicitly shows only in the entry's rate: twice the core's.
        if (rate != 0 && track.sampleRate != 2 * rate) {
            track.sampleRate = rate;
        }
    } else if (type == fourCC("dac3")) {
        codec::Ac3Config ac3;
        if (codec::parseDac3(c.data(), c.size(), ac3) && ac3.sampleRate() != 0) {
            track.channelCount = static_cast<uint16_t>(ac3.channelCount());
            track.sampleRate = ac3.sampleRate();
        }
    } else if (type == fourCC("dec3")) {
        codec::Eac3Config eac3;
        if (codec::parseDec3(c.data(), c.size(), eac3) && eac3.sampleRate() != 0) {
            track.channelCount = static_cast<uint16_t>(eac3.channelCount());
            track.sampleRate = eac3.sampleRate();
        }
    } else if (type == fourCC("dOps") && c.size() >= 11) {
        // Version, OutputChannelCount, ...: Opus always decodes at 48 kHz.
        track.channelCount = c[1];
        track.sampleRate = 48000;
    } else if (type == fourCC("dfLa") && c.size() >= 4 + 18 && (c[0] & 0x7FU) == 0) {
        // The STREAMINFO block after its 4-byte header: sample rate(20) channels-1(3)
        // bits-1(5) at byte 10 of its data.
        const uint8_t* info = c.data() + 4 + 10;
        track.sampleRate = (uint32_t{info[0]} << 12) | (uint32_t{info[1]} << 4) | (info[2] >> 4);
        track.channelCount = static_cast<uint16_t>(((info[2] >> 1) & 7U) + 1);
        track.sampleSize = static_cast<uint16_t>((((info[2] & 1U) << 4) | (info[3] >> 4)) + 1);
    } else if (type == fourCC("alac") && c.size() >= 24) {
        // frameLength(32) compatibleVersion(8) bitDepth(8) pb kb mb(8 each) numChannels(8)
        // maxRun(16) maxFrameBytes(32) avgBitRate(32) sampleRate(32)
        track.sampleSize = c[5];
        track.channelCount = c[9];
        track.sampleRate = read32(c.data() + 20);
    } else if (type == fourCC("pcmC") && c.size() >= 2) {
        // format_flags (bit 0: little endian), PCM_sample_size
        track.pcm.bigEndian = (c[0] & 1U) == 0;
        track.pcm.bits = c[1];
        track.sampleSize = c[1];
    }
}

// Reads the entry's child boxes (and those of a QuickTime 'wave' box among them).
class ChildReader {
public:
    explicit ChildReader(IsoTrack& track) : mTrack(track) {}

    bool visit(uint32_t type, ByteReader box, int depth) {
        if (type == fourCC("wave") && depth == 0) {
            (void)forEachBox(box, [&](uint32_t inner, ByteReader innerBox) {
                return visit(inner, innerBox, depth + 1);
            });
        } else if (type == fourCC("enda")) {
            uint16_t little = 0;
            if (box.readU16(little)) {
                mLittleEndian = little != 0;
            }
        } else if (type == fourCC("srat")) {
            uint32_t versionFlags = 0, rate = 0;
            if (box.readU32(versionFlags) && box.readU32(rate) && rate != 0) {
                mTrack.sampleRate = rate;
            }
        } else if (isPassthrough(type) && depth == 0) {
            const uint8_t* start = box.current() - mHeaderSize;
            mTrack.passthroughBoxes.emplace_back(start, box.current() + box.remaining());
            if (type == fourCC("colr")) {
                readColour(box, mTrack);
            }
        } else {
            readConfiguration(type, box);
        }
        return true;
    }
    // The header size of the box being visited (forEachBox passes only the payload).
    void setHeaderSize(uint64_t size) { mHeaderSize = size; }
    bool littleEndian() const { return mLittleEndian; }

private:
    void readConfiguration(uint32_t type, ByteReader box) {
        if (mTrack.configurationType != 0 ||
            (type == fourCC("alac") && mTrack.sampleEntryType != fourCC("alac"))) {
            return;
        }
        for (const ConfigurationType& known : kConfigurationTypes) {
            if (known.type != type) {
                continue;
            }
            uint32_t versionFlags = 0;
            if (known.fullBox && !box.readU32(versionFlags)) {
                return;
            }
            mTrack.configurationType = type;
            mTrack.configurationVersionFlags = versionFlags;
            if (type == fourCC("esds")) {
                readEsds(box);
            } else {
                mTrack.configuration.assign(box.current(), box.current() + box.remaining());
            }
            if (type == fourCC("avcC")) {
                mTrack.hasAvcConfig = parseAvcConfig(box.current(), box.remaining(),
                                                     mTrack.avcConfig) == IsoResult::Ok;
            }
            return;
        }
    }
    void readEsds(ByteReader payload) {
        // parseEsds reads the full box itself: give it the version and flags back.
        const uint8_t* start = payload.current() - 4;
        DecoderConfig config;
        mTrack.hasDecoderConfig =
            parseEsds(start, payload.remaining() + 4, config) == IsoResult::Ok;
        if (mTrack.hasDecoderConfig) {
            mTrack.objectTypeIndication = config.objectTypeIndication;
            mTrack.configuration = config.decoderSpecificInfo;
            mTrack.decoderConfig = std::move(config);
        }
    }

    IsoTrack& mTrack;
    uint64_t mHeaderSize = 8;
    bool mLittleEndian = false;
};

}  // namespace

bool parseSampleDescription(ByteReader stsd, IsoTrack& track) {
    uint8_t version = 0;
    uint32_t flags = 0;
    uint32_t count = 0;
    BoxHeader header;
    ByteReader entry;
    if (!stsd.readU8(version) || !stsd.readU24(flags) || !stsd.readU32(count) || count == 0 ||
        !parseBoxHeader(stsd.current(), stsd.remaining(), header)) {
        return false;
    }
    const uint8_t* start = stsd.current();
    if (!stsd.sub(header.size, entry) || !entry.skip(header.headerSize)) {
        return false;
    }
    track.sampleEntryType = header.type;
    track.sampleEntryBox.assign(start, start + header.size);
    if (header.type == fourCC("mp4a") || header.type == fourCC("mp4v") ||
        header.type == fourCC("mp4s")) {
        track.mpeg4Subtype = header.type;
    }
    EntryKind kind = track.handlerType == fourCC("vide")   ? EntryKind::Visual
                     : track.handlerType == fourCC("soun") ? EntryKind::Audio
                                                           : EntryKind::Other;
    for (const EntryType& known : kEntryTypes) {
        if (known.type == header.type) {
            track.codec = known.codec;
            kind = known.kind;
            break;
        }
    }
    if (kind == EntryKind::Visual) {
        ByteReader fields = entry;
        (void)(fields.skip(24) && fields.readU16(track.width) && fields.readU16(track.height));
    } else if (kind == EntryKind::Audio) {
        readSoundFields(entry, version, track);
    }
    const uint64_t fixed = fixedFieldBytes(kind, header.type, version, entry);
    ChildReader children(track);
    if (fixed != UINT64_MAX && entry.skip(fixed)) {
        // A child box that does not fit ends the walk; what came before it stays.
        while (entry.remaining() >= 8) {
            BoxHeader child;
            ByteReader box;
            if (!parseBoxHeader(entry.current(), entry.remaining(), child) ||
                !entry.sub(child.size, box) || !box.skip(child.headerSize)) {
                break;
            }
            children.setHeaderSize(child.headerSize);
            (void)children.visit(child.type, box, 0);
        }
    }
    if (track.mpeg4Subtype == fourCC("mp4a") || track.mpeg4Subtype == fourCC("mp4v")) {
        track.codec = codecOfMpeg4(track.mpeg4Subtype, track.objectTypeIndication);
    }
    if (track.codec == Codec::PCM) {
        setPcmLayout(track);
        if (children.littleEndian()) {
            track.pcm.bigEndian = false;
        }
    }
    applyConfiguration(track);
    return true;
}

bool codecString(const IsoTrack& track, std::string& out) {
    return codec::codecString(track.codec, track.sampleEntryType, track.configuration.data(),
                              track.configuration.size(), track.hasColour ? &track.colour : nullptr,
                              out);
}

}  // namespace isomedia
