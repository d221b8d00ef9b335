#include "core/matroska/HeadParser.h"

#include <webm/webm_parser.h>

#include <algorithm>
#include <cmath>

#include "core/matroska/EbmlBytes.h"
#include "core/matroska/ParserReuse.h"
#include "core/matroska/SourceReader.h"

namespace matroska {

namespace {

// Elements of a TrackEntry that libwebm does not know, read here.
constexpr uint32_t kLanguageBcp47 = 0x22B59D;
constexpr uint32_t kContentCompression = 0x5034;
constexpr uint32_t kContentCompAlgo = 0x4254;
constexpr uint32_t kContentCompSettings = 0x4255;
constexpr uint64_t kMaxUnknownValue = 64 * 1024;
// Cue records kept at most; a file that has more is indexed by scanning instead.
constexpr size_t kMaxCues = size_t{1} << 22;
constexpr size_t kMaxSeekEntries = 64;
constexpr size_t kHeadChunk = 64 * 1024;

webm::Status ok() {
    return webm::Status(webm::Status::kOkCompleted);
}
webm::Status stop(int32_t code) {
    return webm::Status(code);
}

// Reads the rest of an element's body through the parser's reader.
webm::Status readBody(webm::Reader* reader, std::uint64_t* remaining, std::vector<uint8_t>& out) {
    out.resize(static_cast<size_t>(*remaining));
    size_t at = 0;
    while (*remaining > 0) {
        std::uint64_t got = 0;
        const webm::Status status =
            reader->Read(static_cast<size_t>(*remaining), out.data() + at, &got);
        at += static_cast<size_t>(got);
        *remaining -= got;
        if (!status.ok() || got == 0) {
            return status.ok() ? webm::Status(webm::Status::kEndOfFile) : status;
        }
    }
    return ok();
}

// Printable text of at most 32 characters, for a reason that quotes the file.
std::string quoted(const std::string& text) {
    std::string out;
    for (char c : text.substr(0, 32)) {
        out += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return "\"" + out + "\"";
}

}  // namespace

Result HeadParser::parseFromStart(const DataSource& source, std::string& why) {
    // The EBML header's ID first: anything else is not worth handing to the parser.
    uint8_t magic[4] = {};
    if (source.size() >= sizeof(magic) && !source.readAt(0, magic, sizeof(magic))) {
        why = "the file could not be read";
        return Result::IoError;
    }
    if (magic[0] != 0x1A || magic[1] != 0x45 || magic[2] != 0xDF || magic[3] != 0xA3) {
        why = "no EBML header: not a Matroska or WebM file";
        return Result::InvalidFile;
    }
    const Result result = run(source, 0, true);
    if (result == Result::Ok && (!mHead.haveEbml || !mHead.haveSegment)) {
        mWhy = mHead.haveEbml ? "no Segment element" : "no EBML header";
        why = mWhy;
        return Result::InvalidFile;
    }
    why = mWhy;
    return result;
}

Result HeadParser::parseAt(const DataSource& source, uint64_t position, webm::Id id) {
    mExpected = id;
    const Result result = run(source, position, false);
    return result == Result::IoError ? result : Result::Ok;
}

Result HeadParser::run(const DataSource& source, uint64_t position, bool fromStart) {
    mFileSize = source.size();
    mFromStart = fromStart;
    mFirstSeen = false;
    mEntryStart = mEntryEnd = 0;
    SourceReader reader(source, position, mFileSize, kHeadChunk);
    // From the start, a parser of its own that expects the EBML header; elsewhere, one kept
    // for any element.
    webm::Status status(webm::Status::kOkCompleted);
    if (fromStart) {
        webm::WebmParser parser;
        status = parser.Feed(this, &reader);
    } else {
        status = feedAfterSeek(*this, reader);
    }
    if (reader.failed() || status.code == kStopIoError) {
        mWhy = "the file could not be read";
        return Result::IoError;
    }
    switch (status.code) {
        case webm::Status::kOkCompleted:
        case kStopAsked:
            return Result::Ok;
        case webm::Status::kEndOfFile:
            // The head is complete when a cluster or the end of the segment was reached.
            if (fromStart && !mHead.haveCluster && mHead.haveSegment &&
                reader.Position() < mHead.dataEnd) {
                mWhy = "the file ends inside its head";
                return Result::InvalidFile;
            }
            return Result::Ok;
        case kStopTruncated:
            if (mWhy.empty()) {
                mWhy = "an element of the head runs past the end of the file";
            }
            return Result::InvalidFile;
        case kStopUnsupported:
            return Result::NotSupported;
        default:
            if (mWhy.empty()) {
                mWhy = "an element of the head does not parse (libwebm status " +
                       std::to_string(status.code) + ")";
            }
            return Result::InvalidFile;
    }
}

webm::Status HeadParser::OnElementBegin(const webm::ElementMetadata& metadata,
                                        webm::Action* action) {
    *action = webm::Action::kRead;
    if (metadata.position == webm::kUnknownElementPosition) {
        return stop(kStopAsked);
    }
    const uint64_t header =
        metadata.header_size == webm::kUnknownHeaderSize ? 0 : metadata.header_size;
    const bool known = metadata.size != webm::kUnknownElementSize;
    const bool fits = metadata.position <= mFileSize && header <= mFileSize - metadata.position &&
                      (!known || metadata.size <= mFileSize - metadata.position - header);
    if (!mFirstSeen) {
        mFirstSeen = true;
        if (mFromStart && (metadata.id != webm::Id::kEbml || metadata.position != 0)) {
            mWhy = "no EBML header";
            return stop(kStopInvalid);
        }
        if (!mFromStart) {
            if (metadata.id != mExpected || !known || !fits) {
                return stop(kStopAsked);  // not what the SeekHead promised: ignored
            }
            mElementEnd = metadata.position + header + metadata.size;
        }
    } else if (!mFromStart && metadata.position >= mElementEnd) {
        return stop(kStopAsked);
    }
    if (mFromStart && mHead.haveSegment && metadata.position >= mHead.dataEnd) {
        return stop(kStopAsked);  // the segment ended before any cluster
    }
    if (known && !fits && metadata.id != webm::Id::kSegment && metadata.id != webm::Id::kCluster) {
        return stop(kStopTruncated);
    }
    switch (metadata.id) {
        case webm::Id::kCluster:
            mHead.haveCluster = true;
            mHead.firstCluster = metadata.position;
            return stop(kStopAsked);
        case webm::Id::kEbml:
            if (mHead.haveEbml) {
                return stop(kStopAsked);  // a second document: only the first is read
            }
            break;
        case webm::Id::kChapters:
        case webm::Id::kTags:
            *action = webm::Action::kSkip;
            break;
        case webm::Id::kInfo:
            if (mHead.haveInfo) {
                *action = webm::Action::kSkip;
            }
            break;
        case webm::Id::kTracks:
            if (mHead.haveTracks) {
                *action = webm::Action::kSkip;
            }
            mHead.haveTracks = true;
            break;
        case webm::Id::kCues:
            if (mHead.haveCues) {
                *action = webm::Action::kSkip;
            }
            mHead.haveCues = true;
            break;
        case webm::Id::kTrackEntry:
            mEntryStart = metadata.position;
            mEntryEnd = known && fits ? metadata.position + header + metadata.size : mFileSize;
            mEncodings = 0;
            mPending = TrackEntryRecord();
            break;
        case webm::Id::kContentEncoding:
            ++mEncodings;
            break;
        default:
            break;
    }
    return ok();
}

webm::Status HeadParser::OnUnknownElement(const webm::ElementMetadata& metadata,
                                          webm::Reader* reader, std::uint64_t* remaining) {
    const auto id = static_cast<uint32_t>(metadata.id);
    const bool inEntry = metadata.position >= mEntryStart && metadata.position < mEntryEnd;
    if (!inEntry || (id != kLanguageBcp47 && id != kContentCompression) ||
        *remaining > kMaxUnknownValue) {
        return Skip(reader, remaining);
    }
    std::vector<uint8_t> body;
    const webm::Status status = readBody(reader, remaining, body);
    if (!status.completed_ok()) {
        return status;
    }
    if (id == kLanguageBcp47) {
        mPending.languageBcp47.assign(body.begin(), std::find(body.begin(), body.end(), 0));
        return ok();
    }
    TrackEntryRecord::Compression compression;
    compression.encoding = mEncodings > 0 ? mEncodings - 1 : 0;
    EbmlBytes children(body.data(), body.size());
    uint32_t child = 0;
    const uint8_t* value = nullptr;
    size_t size = 0;
    while (children.next(child, value, size)) {
        if (child == kContentCompAlgo && !readUnsigned(value, size, compression.algorithm)) {
            return ok();  // malformed: the track is left without it
        }
        if (child == kContentCompSettings) {
            compression.settings.assign(value, value + size);
        }
    }
    if (children.ok()) {
        mPending.compressions.push_back(std::move(compression));
    }
    return ok();
}

webm::Status HeadParser::OnEbml(const webm::ElementMetadata& /*metadata*/, const webm::Ebml& ebml) {
    mHead.haveEbml = true;
    mHead.docType = ebml.doc_type.value();
    if (mHead.docType != "matroska" && mHead.docType != "webm") {
        mWhy = "the EBML document is of type " + quoted(mHead.docType) + ", not Matroska or WebM";
        return stop(kStopInvalid);
    }
    if (ebml.ebml_read_version.value() > 1 || ebml.doc_type_read_version.value() > 4 ||
        ebml.ebml_max_id_length.value() > 4 || ebml.ebml_max_size_length.value() > 8) {
        mWhy = "EBML read version " + std::to_string(ebml.ebml_read_version.value()) +
               ", document read version " + std::to_string(ebml.doc_type_read_version.value()) +
               ": newer than this reader reads";
        return stop(kStopUnsupported);
    }
    return ok();
}

webm::Status HeadParser::OnSegmentBegin(const webm::ElementMetadata& metadata,
                                        webm::Action* action) {
    *action = webm::Action::kRead;
    if (mHead.haveSegment || !mHead.haveEbml) {
        return stop(kStopAsked);
    }
    mHead.haveSegment = true;
    mHead.dataStart = std::min(mFileSize, metadata.position + metadata.header_size);
    mHead.dataEnd = mFileSize;
    if (metadata.size != webm::kUnknownElementSize && metadata.size < mFileSize - mHead.dataStart) {
        mHead.dataEnd = mHead.dataStart + metadata.size;
    }
    return ok();
}

webm::Status HeadParser::OnSeek(const webm::ElementMetadata& /*metadata*/, const webm::Seek& seek) {
    if (!seek.id.is_present() || !seek.position.is_present() || seek.position.value() > mFileSize) {
        return ok();
    }
    std::vector<uint64_t>* list = nullptr;
    switch (seek.id.value()) {
        case webm::Id::kInfo:
            list = &mHead.infoAt;
            break;
        case webm::Id::kTracks:
            list = &mHead.tracksAt;
            break;
        case webm::Id::kCues:
            list = &mHead.cuesAt;
            break;
        case webm::Id::kSeekHead:
            list = &mHead.seekHeadsAt;
            break;
        default:
            return ok();
    }
    if (list->size() < kMaxSeekEntries &&
        std::find(list->begin(), list->end(), seek.position.value()) == list->end()) {
        list->push_back(seek.position.value());
    }
    return ok();
}

webm::Status HeadParser::OnInfo(const webm::ElementMetadata& /*metadata*/, const webm::Info& info) {
    mHead.haveInfo = true;
    if (info.timecode_scale.value() == 0) {
        mWhy = "TimestampScale 0";
        return stop(kStopInvalid);
    }
    mHead.timestampScale = info.timecode_scale.value();
    const double duration = info.duration.value();
    if (info.duration.is_present() && std::isfinite(duration) && duration >= 0) {
        mHead.haveDuration = true;
        mHead.duration = duration;
    }
    return ok();
}

webm::Status HeadParser::OnTrackEntry(const webm::ElementMetadata& /*metadata*/,
                                      const webm::TrackEntry& entry) {
    mPending.entry = entry;
    mHead.tracks.push_back(std::move(mPending));
    mPending = TrackEntryRecord();
    mEntryStart = mEntryEnd = 0;
    return ok();
}

webm::Status HeadParser::OnCuePoint(const webm::ElementMetadata& /*metadata*/,
                                    const webm::CuePoint& point) {
    if (!point.time.is_present()) {
        return ok();
    }
    for (const auto& positions : point.cue_track_positions) {
        const webm::CueTrackPositions& where = positions.value();
        if (!where.track.is_present() || !where.cluster_position.is_present()) {
            continue;
        }
        if (mHead.cuesOverflow) {
            return ok();
        }
        if (mHead.cues.size() >= kMaxCues) {
            // Indexed by scanning instead.
            mHead.cuesOverflow = true;
            mHead.cues.clear();
            mHead.cues.shrink_to_fit();
            return ok();
        }
        mHead.cues.push_back(
            {point.time.value(), where.track.value(), where.cluster_position.value()});
    }
    return ok();
}

}  // namespace matroska
