#include "core/isomedia/MovieParser.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/isomedia/SampleEntry.h"
#include "core/isomedia/TrackHeader.h"

namespace isomedia {
namespace {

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
// Samples of a run appended at once.
constexpr uint32_t kRunBlock = 4096;

}  // namespace

IsoResult MovieParser::refuse(IsoResult result, std::string reason) {
    mReport.reason = std::move(reason);
    return result;
}

IsoResult MovieParser::parse() {
    const DataSource& source = *mFile.mSource;
    const uint64_t fileSize = source.size();
    const uint64_t maxFragments = fileSize / IsoFile::kMinFragmentBytes;
    BoxWindow window(source);
    std::vector<std::pair<uint64_t, uint64_t>> early;  // fragments before the movie box
    bool haveMovie = false;
    uint64_t offset = 0;
    while (fileSize - offset >= 8) {
        BoxHeader header;
        if (!window.headerAt(offset, header)) {
            break;  // a truncated or broken box ends the file; what came before stays
        }
        if (++mReport.boxesVisited > IsoFile::kMaxTopLevelBoxes) {
            return refuse(IsoResult::TooManyBoxes,
                          "more than " + std::to_string(IsoFile::kMaxTopLevelBoxes) +
                              " top-level boxes; the last one read starts at byte " +
                              std::to_string(offset));
        }
        const bool movie = header.type == fourCC("moov") && !haveMovie;
        const bool fragment = header.type == fourCC("moof");
        if ((movie || fragment) && header.size > IsoFile::kMaxMovieBoxBytes) {
            return refuse(IsoResult::BoxTooLarge,
                          std::string(movie ? "the movie box" : "a movie fragment box") +
                              " at byte " + std::to_string(offset) + " claims " +
                              std::to_string(header.size) + " bytes, more than " +
                              std::to_string(IsoFile::kMaxMovieBoxBytes));
        }
        if (movie) {
            const IsoResult result = readMovie(offset, header);
            if (result != IsoResult::Ok) {
                return result;
            }
            haveMovie = true;
            for (const auto& [at, size] : early) {
                readFragment(at, size, nullptr);
            }
            early = {};
        } else if (fragment) {
            if (++mReport.fragmentsVisited > maxFragments) {
                return refuse(IsoResult::TooManyFragments,
                              "more than " + std::to_string(maxFragments) +
                                  " movie fragments in a file of " + std::to_string(fileSize) +
                                  " bytes (a fragment takes at least " +
                                  std::to_string(IsoFile::kMinFragmentBytes) + ")");
            }
            if (haveMovie) {
                readFragment(offset, header.size, window.bytesAt(offset, header.size));
            } else {
                early.emplace_back(offset, header.size);
            }
        }
        offset += header.size;
    }
    if (!haveMovie) {
        return refuse(IsoResult::InvalidFile, "no movie box");
    }
    mFile.mFragmentCount = static_cast<uint32_t>(mReport.fragmentsVisited);
    const IsoResult counted = checkSampleCounts();
    if (counted != IsoResult::Ok) {
        return counted;
    }
    finishDurations();
    return IsoResult::Ok;
}

IsoResult MovieParser::readMovie(uint64_t offset, const BoxHeader& header) {
    // Read whole; not zero-filled first, as the read overwrites all of it.
    const auto size = static_cast<size_t>(header.size);
    mReport.boxBytesRead += size;
    std::unique_ptr<uint8_t[]> moov(new uint8_t[size]);
    if (!mFile.mSource->readAt(offset, moov.get(), size)) {
        return refuse(IsoResult::IoError, "the movie box cannot be read");
    }
    ByteReader reader(moov.get(), size);
    (void)reader.skip(header.headerSize);  // cannot fail: the header parsed
    const IsoResult result = parseMovie(reader);
    if (result != IsoResult::Ok) {
        return refuse(result, "the movie box does not parse");
    }
    mFragmented.assign(mFile.mTracks.size(), false);
    return checkSampleCounts();
}

void MovieParser::readFragment(uint64_t offset, uint64_t size, const uint8_t* inWindow) {
    std::vector<uint8_t> copy;
    const uint8_t* bytes = inWindow;
    BoxHeader header;
    if (!mFragmentsBroken && bytes == nullptr) {
        copy.resize(static_cast<size_t>(size));
        bytes = mFile.mSource->readAt(offset, copy.data(), copy.size()) ? copy.data() : nullptr;
    }
    if (mFragmentsBroken || bytes == nullptr || !parseBoxHeader(bytes, size, header)) {
        // The file changed under us or cannot be read: neither this fragment nor the ones
        // after it are.
        mFragmentsBroken = true;
        ++mFile.mDamagedFragmentCount;
        return;
    }
    mReport.boxBytesRead += size;
    ByteReader body(bytes, static_cast<size_t>(size));
    (void)body.skip(header.headerSize);  // cannot fail: the header parsed
    uint64_t samples = 0;
    if (parseFragment(body, offset, samples) != IsoResult::Ok) {
        ++mFile.mDamagedFragmentCount;
    }
}

IsoResult MovieParser::checkSampleCounts() {
    const uint64_t fileSize = mFile.mSource->size();
    uint64_t total = 0;
    for (size_t i = 0; i < mFile.mTracks.size(); ++i) {
        const uint64_t count = mFile.mTracks[i]->track.samples.sampleCount();
        total += count;
        if (count > fileSize || total > fileSize) {
            return refuse(IsoResult::TooManySamples,
                          "track " + std::to_string(i + 1) + " claims " + std::to_string(count) +
                              " samples, the tracks together " + std::to_string(total) +
                              ", in a file of " + std::to_string(fileSize) + " bytes");
        }
    }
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
            mLastTableBytes = 0;
            result = parseTrack(box, state->track);
            mFile.mTracks.push_back(std::move(state));
            mDescribed.push_back(mLastTableBytes);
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
    std::string userName;
    IsoResult result = IsoResult::Ok;
    const bool walked = forEachBox(trak, [&](uint32_t type, ByteReader box) {
        if (type == fourCC("tkhd")) {
            haveHeader = parseTrackHeader(box, track);
            return haveHeader;
        }
        if (type == fourCC("edts")) {
            parseEdits(box, track);
            return true;
        }
        if (type == fourCC("udta") && userName.empty()) {
            userName = userDataName(box);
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
    if (!userName.empty()) {
        track.name = std::move(userName);  // the user's name wins over the handler's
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
            setLanguage(language, track);
            return haveHeader;
        }
        if (type == fourCC("hdlr")) {
            uint32_t predefined = 0;
            haveHandler = readVersion(box, version, flags) && box.readU32(predefined) &&
                          box.readU32(track.handlerType);
            if (haveHandler && box.skip(12)) {
                track.name = handlerName(box);
            }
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
                // A broken entry leaves the track without configuration: it is listed but
                // cannot be selected for reading.
                (void)parseSampleDescription(box, track);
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
    mLastTableBytes = stbl.remaining();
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
    const uint64_t boxBytes = trun.remaining();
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
    // its data in the file: the file has to justify the time and memory.
    if (uint64_t{count} * recordSize > trun.remaining() || count > fileSize) {
        return false;
    }
    // One sample from its record (the records were counted above, so no read fails).
    auto readSample = [&](ByteReader& records, uint32_t i, FragmentSample& sample) {
        uint32_t sampleFlags = (i == 0 && hasFirstFlags) ? firstFlags : header.defaults.flags;
        uint32_t offset = 0;
        sample.duration = header.defaults.duration;
        sample.size = header.defaults.size;
        (void)(!(flags & kSampleDurationPresent) || records.readU32(sample.duration));
        (void)(!(flags & kSampleSizePresent) || records.readU32(sample.size));
        (void)(!(flags & kSampleFlagsPresent) || records.readU32(sampleFlags));
        (void)(!(flags & kSampleCompositionTimeOffsetsPresent) || records.readU32(offset));
        if (i == 0 && hasFirstFlags && (flags & kSampleFlagsPresent)) {
            sampleFlags = firstFlags;
        }
        sample.compositionOffset = static_cast<int32_t>(offset);
        sample.sync = (sampleFlags & kNonSyncFlag) == 0;
    };
    // First the bytes the samples need, so that a run the file cannot hold adds nothing.
    uint64_t total = 0;  // empty samples counted as one byte
    ByteReader records = trun;
    for (uint32_t i = 0; i < count; ++i) {
        FragmentSample sample;
        readSample(records, i, sample);
        total += std::max<uint32_t>(sample.size, 1);
    }
    if (total > fileSize) {
        return false;
    }
    uint64_t start = nextOffset;
    if (flags & kDataOffsetPresent) {
        start = header.baseOffset +
                static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(dataOffset)));
    }
    mDescribed[header.track] += boxBytes;
    const AppendLimits limits{fileSize, mDescribed[header.track]};
    SampleTable& table = mFile.mTracks[header.track]->track.samples;
    uint64_t firstTime = header.hasTime ? header.time : table.endTime();
    header.hasTime = false;  // later runs of this fragment continue from the previous one
    // Appended a block at a time, so that a run of countless samples described once (by
    // the defaults) needs no memory for each.
    std::vector<FragmentSample> block;
    block.reserve(std::min<uint32_t>(count, kRunBlock));
    uint64_t offset = start;
    for (uint32_t i = 0; i < count;) {
        block.clear();
        uint64_t blockBytes = 0;
        for (; i < count && block.size() < kRunBlock; ++i) {
            block.emplace_back();
            readSample(trun, i, block.back());
            blockBytes += block.back().size;
        }
        if (!SampleTableBuilder::appendRun(table, offset, firstTime, block.data(),
                                           static_cast<uint32_t>(block.size()), limits)) {
            return false;
        }
        mFragmented[header.track] = true;
        samplesAdded += block.size();
        offset += blockBytes;
        firstTime = table.endTime();
    }
    mFragmented[header.track] = true;
    nextOffset = offset;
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
