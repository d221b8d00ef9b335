#include "core/isomedia/MovieParser.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/isomedia/BoxWalker.h"

namespace isomedia {
namespace {

// Full-box version/flags.
bool readVersion(ByteReader& reader, uint8_t& version, uint32_t& flags) {
    return reader.readU8(version) && reader.readU24(flags);
}

// Reads a 32- or 64-bit field depending on the full-box version.
bool readSized(ByteReader& reader, uint8_t version, uint64_t& value) {
    if (version == 1) {
        return reader.readU64(value);
    }
    uint32_t narrow = 0;
    if (!reader.readU32(narrow)) {
        return false;
    }
    value = narrow;
    return true;
}

// mdhd language: three 5-bit letters offset by 0x60 (ISO 639-2/T).
std::string decodeLanguage(uint16_t packed) {
    std::string code;
    for (int shift = 10; shift >= 0; shift -= 5) {
        const char letter = static_cast<char>(((packed >> shift) & 0x1F) + 0x60);
        if (letter < 'a' || letter > 'z') {
            return "und";
        }
        code.push_back(letter);
    }
    return code;
}

// Version, flags, creation and modification times: the common start of mvhd, tkhd, mdhd.
bool readHeaderStart(ByteReader& reader, uint8_t& version) {
    uint32_t flags = 0;
    uint64_t unused = 0;
    return readVersion(reader, version, flags) && readSized(reader, version, unused) &&
           readSized(reader, version, unused);
}

BoxPayload payloadOf(const ByteReader& box) {
    return BoxPayload{box.current(), box.remaining(), true};
}

// Flags of the movie fragment boxes (ISO/IEC 14496-12).
// tfhd, 8.8.7.1:
constexpr uint32_t kBaseDataOffsetPresent = 0x000001;
constexpr uint32_t kSampleDescriptionIndexPresent = 0x000002;
constexpr uint32_t kDefaultSampleDurationPresent = 0x000008;
constexpr uint32_t kDefaultSampleSizePresent = 0x000010;
constexpr uint32_t kDefaultSampleFlagsPresent = 0x000020;
constexpr uint32_t kDefaultBaseIsMoof = 0x020000;
// trun, 8.8.8.1:
constexpr uint32_t kDataOffsetPresent = 0x000001;
constexpr uint32_t kFirstSampleFlagsPresent = 0x000004;
constexpr uint32_t kSampleDurationPresent = 0x000100;
constexpr uint32_t kSampleSizePresent = 0x000200;
constexpr uint32_t kSampleFlagsPresent = 0x000400;
constexpr uint32_t kSampleCompositionTimeOffsetsPresent = 0x000800;
// Sample flags, 8.8.3.1: sample_is_non_sync_sample.
constexpr uint32_t kNonSyncFlag = 0x010000;

}  // namespace

IsoResult MovieParser::parse() {
    DataSource& source = *mFile.mSource;
    const uint64_t fileSize = source.size();
    // The movie box is read whole; not zero-filled first, as the read overwrites all of it.
    std::unique_ptr<uint8_t[]> moov;
    size_t moovSize = 0;
    std::vector<std::pair<uint64_t, uint64_t>> fragments;  // offset, size of each moof
    uint64_t offset = 0;
    while (fileSize - offset >= 8) {
        uint8_t head[32] = {};
        const uint64_t available = fileSize - offset;
        const size_t headBytes = static_cast<size_t>(std::min<uint64_t>(available, sizeof(head)));
        BoxHeader header;
        if (!source.readAt(offset, head, headBytes) || !parseBoxHeader(head, available, header)) {
            break;  // a truncated or broken box ends the file; what came before stays
        }
        if (header.type == fourCC("moov") && !moov) {
            moovSize = static_cast<size_t>(header.size);
            moov.reset(new uint8_t[moovSize]);
            if (!source.readAt(offset, moov.get(), moovSize)) {
                return IsoResult::IoError;
            }
        } else if (header.type == fourCC("moof")) {
            fragments.emplace_back(offset, header.size);
        }
        offset += header.size;
    }
    if (!moov) {
        return IsoResult::InvalidFile;
    }
    ByteReader reader(moov.get(), moovSize);
    BoxHeader header;
    if (!parseBoxHeader(moov.get(), moovSize, header) || !reader.skip(header.headerSize)) {
        return IsoResult::InvalidFile;
    }
    const IsoResult result = parseMovie(reader);
    if (result != IsoResult::Ok) {
        return result;
    }
    mFragmented.assign(mFile.mTracks.size(), false);
    std::vector<uint8_t> moof;
    mFile.mFragmentCount = static_cast<uint32_t>(fragments.size());
    for (size_t i = 0; i < fragments.size(); ++i) {
        const auto [moofOffset, moofSize] = fragments[i];
        moof.resize(static_cast<size_t>(moofSize));
        if (!source.readAt(moofOffset, moof.data(), moof.size()) ||
            !parseBoxHeader(moof.data(), moof.size(), header)) {
            // The file changed under us or cannot be read: neither this fragment nor the
            // ones after it are.
            mFile.mDamagedFragmentCount += static_cast<uint32_t>(fragments.size() - i);
            break;
        }
        ByteReader body(moof.data(), moof.size());
        (void)body.skip(header.headerSize);  // cannot fail: the header parsed
        uint64_t samples = 0;
        if (parseFragment(body, moofOffset, samples) != IsoResult::Ok) {
            ++mFile.mDamagedFragmentCount;
        }
    }
    finishDurations();
    return IsoResult::Ok;
}

IsoResult MovieParser::parseMovie(ByteReader moov) {
    bool haveHeader = false;
    IsoResult result = IsoResult::Ok;
    const bool walked = forEachBox(moov, [&](uint32_t type, ByteReader box) {
        if (type == fourCC("mvhd")) {
            uint8_t version = 0;
            haveHeader = readHeaderStart(box, version) && box.readU32(mFile.mMovieTimeScale) &&
                         readSized(box, version, mFile.mMovieDuration);
            return haveHeader;
        }
        if (type == fourCC("trak")) {
            auto state = std::make_unique<IsoFile::TrackState>();
            result = parseTrack(box, state->track);
            mFile.mTracks.push_back(std::move(state));
            return result == IsoResult::Ok;
        }
        if (type == fourCC("mvex")) {
            parseMovieExtends(box);
        }
        return true;
    });
    if (result != IsoResult::Ok) {
        return result;
    }
    return walked && haveHeader ? IsoResult::Ok : IsoResult::InvalidFile;
}

IsoResult MovieParser::parseTrack(ByteReader trak, IsoTrack& track) {
    bool haveHeader = false;
    bool haveMedia = false;
    IsoResult result = IsoResult::Ok;
    const bool walked = forEachBox(trak, [&](uint32_t type, ByteReader box) {
        if (type == fourCC("tkhd")) {
            uint8_t version = 0;
            haveHeader = readHeaderStart(box, version) && box.readU32(track.trackId);
            return haveHeader;
        }
        if (type == fourCC("edts")) {
            parseEdits(box, track);
            return true;
        }
        if (type == fourCC("mdia")) {
            result = parseMedia(box, track);
            haveMedia = result == IsoResult::Ok;
            return haveMedia;
        }
        return true;
    });
    if (result != IsoResult::Ok) {
        return result;
    }
    return walked && haveHeader && haveMedia ? IsoResult::Ok : IsoResult::InvalidFile;
}

IsoResult MovieParser::parseMedia(ByteReader mdia, IsoTrack& track) {
    bool haveHeader = false;
    bool haveHandler = false;
    bool haveTable = false;
    IsoResult result = IsoResult::Ok;
    const bool walked = forEachBox(mdia, [&](uint32_t type, ByteReader box) {
        uint8_t version = 0;
        uint32_t flags = 0;
        if (type == fourCC("mdhd")) {
            uint16_t language = 0;
            haveHeader = readHeaderStart(box, version) && box.readU32(track.mediaTimeScale) &&
                         readSized(box, version, track.mediaDuration) && box.readU16(language);
            track.language = decodeLanguage(language);
            return haveHeader;
        }
        if (type == fourCC("hdlr")) {
            uint32_t predefined = 0;
            haveHandler = readVersion(box, version, flags) && box.readU32(predefined) &&
                          box.readU32(track.handlerType);
            return haveHandler;
        }
        if (type == fourCC("minf")) {
            return forEachBox(box, [&](uint32_t childType, ByteReader child) {
                if (childType != fourCC("stbl")) {
                    return true;
                }
                result = parseSampleTable(child, track);
                haveTable = result == IsoResult::Ok;
                return haveTable;
            });
        }
        return true;
    });
    if (result != IsoResult::Ok) {
        return result;
    }
    return walked && haveHeader && haveHandler && haveTable ? IsoResult::Ok
                                                            : IsoResult::InvalidFile;
}

IsoResult MovieParser::parseSampleTable(ByteReader stbl, IsoTrack& track) {
    SampleTableBoxes boxes;
    bool haveDescription = false;
    const bool walked = forEachBox(stbl, [&](uint32_t type, ByteReader box) {
        switch (type) {
            case fourCC("stsd"):
                haveDescription = true;
                parseSampleEntry(box, track);
                break;
            case fourCC("stts"):
                boxes.stts = payloadOf(box);
                break;
            case fourCC("ctts"):
                boxes.ctts = payloadOf(box);
                break;
            case fourCC("stss"):
                boxes.stss = payloadOf(box);
                break;
            case fourCC("stsc"):
                boxes.stsc = payloadOf(box);
                break;
            case fourCC("stsz"):
                boxes.stsz = payloadOf(box);
                break;
            case fourCC("stz2"):
                boxes.stz2 = payloadOf(box);
                break;
            case fourCC("stco"):
                boxes.stco = payloadOf(box);
                break;
            case fourCC("co64"):
                boxes.co64 = payloadOf(box);
                break;
            default:
                break;
        }
        return true;
    });
    if (!walked || !haveDescription) {
        return IsoResult::InvalidFile;
    }
    return SampleTableBuilder::build(boxes, track.samples);
}

// The first elst of an edts box. A malformed one is noted and otherwise ignored: the
// track keeps its media times.
void MovieParser::parseEdits(ByteReader edts, IsoTrack& track) {
    if (track.editListState != EditListState::Absent) {
        return;  // a second edts box: the first one counts
    }
    bool found = false;
    const bool walked = forEachBox(edts, [&](uint32_t type, ByteReader box) {
        if (type != fourCC("elst")) {
            return true;
        }
        found = true;
        std::vector<Edit> edits;
        if (!parseEditList(box, edits)) {
            track.editListState = EditListState::Malformed;
        } else if (!edits.empty()) {
            track.editListState = EditListState::Present;
            track.edits = std::move(edits);
        }
        return false;  // only the first elst
    });
    if (!walked && !found) {
        track.editListState = EditListState::Malformed;  // a child box that does not fit
    }
}

// Sample description 1 only. A broken entry leaves the track without configuration, so it
// is listed but cannot be selected for reading.
void MovieParser::parseSampleEntry(ByteReader stsd, IsoTrack& track) {
    uint8_t version = 0;
    uint32_t flags = 0;
    uint32_t count = 0;
    BoxHeader header;
    ByteReader entry;
    if (!readVersion(stsd, version, flags) || !stsd.readU32(count) || count == 0 ||
        !parseBoxHeader(stsd.current(), stsd.remaining(), header) ||
        !stsd.sub(header.size, entry) || !entry.skip(header.headerSize)) {
        return;
    }
    track.sampleEntryType = header.type;
    if (header.type == fourCC("mp4a") || header.type == fourCC("mp4v") ||
        header.type == fourCC("mp4s")) {
        track.mpeg4Subtype = header.type;
    }
    // Skip the fixed fields (ISO/IEC 14496-12 12.1.3, 12.2.3) to reach the child boxes.
    uint64_t fixed = 0;
    if (header.type == fourCC("avc1")) {
        fixed = 78;
    } else if (header.type == fourCC("mp4a")) {
        ByteReader peek = entry;
        uint16_t soundVersion = 0;
        fixed = 28;
        if (peek.skip(8) && peek.readU16(soundVersion)) {
            // QuickTime sound descriptions version 1 and 2 carry extra fields.
            fixed += soundVersion == 1 ? 16 : soundVersion == 2 ? 36 : 0;
        }
    } else {
        return;
    }
    if (!entry.skip(fixed)) {
        return;
    }
    auto visit = [&](auto& self, uint32_t type, ByteReader box) -> bool {
        if (type == fourCC("avcC") && track.sampleEntryType == fourCC("avc1")) {
            track.hasAvcConfig =
                parseAvcConfig(box.current(), box.remaining(), track.avcConfig) == IsoResult::Ok;
        } else if (type == fourCC("esds") && track.mpeg4Subtype != 0) {
            track.hasDecoderConfig =
                parseEsds(box.current(), box.remaining(), track.decoderConfig) == IsoResult::Ok;
        } else if (type == fourCC("wave")) {
            (void)forEachBox(box, [&](uint32_t inner, ByteReader innerBox) {
                return inner == fourCC("wave") || self(self, inner, innerBox);
            });
        }
        return true;
    };
    (void)forEachBox(entry, [&](uint32_t type, ByteReader box) { return visit(visit, type, box); });
}

void MovieParser::parseMovieExtends(ByteReader mvex) {
    (void)forEachBox(mvex, [&](uint32_t type, ByteReader box) {
        uint8_t version = 0;
        uint32_t flags = 0;
        if (type == fourCC("mehd")) {
            mHasFragmentDuration =
                readVersion(box, version, flags) && readSized(box, version, mFragmentDuration);
        } else if (type == fourCC("trex")) {
            uint32_t trackId = 0;
            uint32_t description = 0;
            TrackDefaults defaults;
            if (readVersion(box, version, flags) && box.readU32(trackId) &&
                box.readU32(description) && box.readU32(defaults.duration) &&
                box.readU32(defaults.size) && box.readU32(defaults.flags)) {
                mTrackDefaults[trackId] = defaults;
            }
        }
        return true;
    });
}

IsoResult MovieParser::parseFragment(ByteReader moof, uint64_t moofOffset, uint64_t& samples) {
    uint64_t nextOffset = moofOffset;
    IsoResult result = IsoResult::Ok;
    // A track fragment that cannot be read does not keep the others of the fragment out.
    const bool walked = forEachBox(moof, [&](uint32_t type, ByteReader box) {
        if (type == fourCC("traf") &&
            parseTrackFragment(box, moofOffset, nextOffset, samples) != IsoResult::Ok) {
            result = IsoResult::InvalidFile;
        }
        return true;
    });
    return walked ? result : IsoResult::InvalidFile;
}

bool MovieParser::parseFragmentHeader(ByteReader tfhd, uint64_t moofOffset, uint64_t nextOffset,
                                      FragmentHeader& out) {
    uint8_t version = 0;
    uint32_t flags = 0;
    uint32_t trackId = 0;
    if (!readVersion(tfhd, version, flags) || !tfhd.readU32(trackId)) {
        return false;
    }
    auto found = std::find_if(mFile.mTracks.begin(), mFile.mTracks.end(),
                              [&](const auto& state) { return state->track.trackId == trackId; });
    if (found == mFile.mTracks.end()) {
        return false;
    }
    out.track = static_cast<size_t>(found - mFile.mTracks.begin());
    out.defaults = mTrackDefaults[trackId];
    // default-base-is-moof (0x20000) and the first traf both start from the moof; later
    // trafs without an explicit base continue where the previous one's data ended.
    out.baseOffset = (flags & kDefaultBaseIsMoof) ? moofOffset : nextOffset;
    uint32_t description = 0;
    return (!(flags & kBaseDataOffsetPresent) || tfhd.readU64(out.baseOffset)) &&
           (!(flags & kSampleDescriptionIndexPresent) || tfhd.readU32(description)) &&
           (!(flags & kDefaultSampleDurationPresent) || tfhd.readU32(out.defaults.duration)) &&
           (!(flags & kDefaultSampleSizePresent) || tfhd.readU32(out.defaults.size)) &&
           (!(flags & kDefaultSampleFlagsPresent) || tfhd.readU32(out.defaults.flags));
}

IsoResult MovieParser::parseTrackFragment(ByteReader traf, uint64_t moofOffset,
                                          uint64_t& nextOffset, uint64_t& samples) {
    FragmentHeader header;
    bool haveHeader = false;
    // The header must come first; the time box may stand anywhere before the runs. The walk
    // stops at the first box that cannot be read; the runs before it stay appended.
    const bool walked = forEachBox(traf, [&](uint32_t type, ByteReader box) {
        if (type == fourCC("tfhd")) {
            haveHeader = parseFragmentHeader(box, moofOffset, nextOffset, header);
            nextOffset = header.baseOffset;
            return haveHeader;
        }
        if (type == fourCC("tfdt") && haveHeader) {
            uint8_t version = 0;
            uint32_t flags = 0;
            header.hasTime =
                readVersion(box, version, flags) && readSized(box, version, header.time);
        } else if (type == fourCC("trun") && haveHeader) {
            return parseRun(box, header, nextOffset, samples);
        }
        return true;
    });
    return walked && haveHeader ? IsoResult::Ok : IsoResult::InvalidFile;
}

bool MovieParser::parseRun(ByteReader trun, FragmentHeader& header, uint64_t& nextOffset,
                           uint64_t& samplesAdded) {
    uint8_t version = 0;
    uint32_t flags = 0;
    uint32_t count = 0;
    if (!readVersion(trun, version, flags) || !trun.readU32(count)) {
        return false;
    }
    uint32_t dataOffset = 0;
    uint32_t firstFlags = header.defaults.flags;
    bool hasFirstFlags = false;
    if (((flags & kDataOffsetPresent) && !trun.readU32(dataOffset)) ||
        ((flags & kFirstSampleFlagsPresent) && !(hasFirstFlags = trun.readU32(firstFlags)))) {
        return false;
    }
    uint64_t recordSize = 0;
    for (uint32_t field : {kSampleDurationPresent, kSampleSizePresent, kSampleFlagsPresent,
                           kSampleCompositionTimeOffsetsPresent}) {
        recordSize += (flags & field) != 0 ? 4 : 0;
    }
    const uint64_t fileSize = mFile.mSource->size();
    // Every sample needs its record in the box, and (counting empty samples as one byte)
    // its data in the file: the file has to justify the memory.
    if (uint64_t{count} * recordSize > trun.remaining() || count > fileSize) {
        return false;
    }
    uint64_t start = nextOffset;
    if (flags & kDataOffsetPresent) {
        start = header.baseOffset +
                static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(dataOffset)));
    }
    std::vector<FragmentSample> samples(count);
    uint64_t total = 0;  // bytes the file must hold, empty samples counted as one
    uint64_t dataSize = 0;
    for (uint32_t i = 0; i < count; ++i) {
        FragmentSample& sample = samples[i];
        uint32_t sampleFlags = (i == 0 && hasFirstFlags) ? firstFlags : header.defaults.flags;
        uint32_t offset = 0;
        sample.duration = header.defaults.duration;
        sample.size = header.defaults.size;
        // Cannot fail: the records were counted above.
        (void)(!(flags & kSampleDurationPresent) || trun.readU32(sample.duration));
        (void)(!(flags & kSampleSizePresent) || trun.readU32(sample.size));
        (void)(!(flags & kSampleFlagsPresent) || trun.readU32(sampleFlags));
        (void)(!(flags & kSampleCompositionTimeOffsetsPresent) || trun.readU32(offset));
        if (i == 0 && hasFirstFlags && (flags & kSampleFlagsPresent)) {
            sampleFlags = firstFlags;
        }
        sample.compositionOffset = static_cast<int32_t>(offset);
        sample.sync = (sampleFlags & kNonSyncFlag) == 0;
        total += std::max<uint32_t>(sample.size, 1);
        dataSize += sample.size;
    }
    if (total > fileSize) {
        return false;
    }
    SampleTable& table = mFile.mTracks[header.track]->track.samples;
    const uint64_t firstTime = header.hasTime ? header.time : table.endTime();
    header.hasTime = false;  // later runs of this fragment continue from the previous one
    if (!SampleTableBuilder::appendRun(table, start, firstTime, samples, fileSize)) {
        return false;
    }
    mFragmented[header.track] = true;
    nextOffset = start + dataSize;
    samplesAdded += count;
    return true;
}

void MovieParser::finishDurations() {
    uint64_t longest = 0;
    bool anyFragment = false;
    for (size_t i = 0; i < mFile.mTracks.size(); ++i) {
        IsoTrack& track = mFile.mTracks[i]->track;
        if (!mFragmented[i]) {
            continue;
        }
        anyFragment = true;
        track.mediaDuration = std::max(track.mediaDuration, track.samples.endTime());
        if (track.mediaTimeScale != 0) {
            const double movie = static_cast<double>(track.mediaDuration) * mFile.mMovieTimeScale /
                                 track.mediaTimeScale;
            longest = std::max(longest, static_cast<uint64_t>(std::min(movie, 1.8e19)));
        }
    }
    if (mHasFragmentDuration && mFragmentDuration != 0) {
        mFile.mMovieDuration = mFragmentDuration;
    } else if (anyFragment) {
        mFile.mMovieDuration = std::max(mFile.mMovieDuration, longest);
    }
}

}  // namespace isomedia
