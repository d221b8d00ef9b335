#include "core/matroska/ClusterWalker.h"

#include <algorithm>

#include "core/matroska/ParserReuse.h"
#include "core/matroska/SourceReader.h"
#include "core/matroska/TimeMath.h"

namespace matroska {

namespace {

webm::Status ok() {
    return webm::Status(webm::Status::kOkCompleted);
}
webm::Status stop(int32_t code) {
    return webm::Status(code);
}

}  // namespace

ClusterWalker::ClusterWalker(const std::vector<uint64_t>& trackNumbers,
                             const std::vector<bool>& wanted, uint64_t timestampScale,
                             uint64_t segmentEnd, BlockSink& sink)
    : mWanted(wanted), mScale(timestampScale), mSegmentEnd(segmentEnd), mSink(sink) {
    for (uint32_t i = 0; i < trackNumbers.size(); ++i) {
        mTracks.emplace_back(trackNumbers[i], i);
    }
    std::sort(mTracks.begin(), mTracks.end());
    mWanted.resize(trackNumbers.size(), false);
}

WalkEnd ClusterWalker::walk(const DataSource& source, uint64_t position, const WalkLimits& limits) {
    SourceReader reader(source, position, mSegmentEnd, limits.chunk);
    mLimits = &limits;
    mReader = &reader;
    mFileSize = source.size();
    mClusters = 0;
    mTruncated = false;
    mHaveClusterTime = false;
    mPending = false;
    mInGroup = false;
    const webm::Status status = feedAfterSeek(*this, reader);
    WalkEnd end;
    end.bytesRead = reader.bytesRead();
    end.clusters = mClusters;
    end.truncated = mTruncated;
    switch (status.code) {
        case webm::Status::kOkCompleted:
        case webm::Status::kEndOfFile:  // the segment or the file ends
        case kStopAsked:
        case kStopTruncated:
            end.result = reader.failed() ? Result::IoError : Result::Ok;
            break;
        case kStopIoError:
            end.result = Result::IoError;
            break;
        case kStopTooLarge:
            end.result = Result::TooLarge;
            break;
        default:  // a parsing error, or kStopInvalid
            end.result = reader.failed() ? Result::IoError : Result::InvalidFile;
            break;
    }
    mReader = nullptr;
    mLimits = nullptr;
    return end;
}

webm::Status ClusterWalker::OnElementBegin(const webm::ElementMetadata& metadata,
                                           webm::Action* action) {
    *action = webm::Action::kRead;
    if (metadata.position == webm::kUnknownElementPosition || metadata.position >= mSegmentEnd) {
        return stop(kStopAsked);  // the segment ends here
    }
    if (mReader->bytesRead() > mLimits->maxBytes) {
        return stop(kStopTooLarge);
    }
    // An element that claims more bytes than the file has: the file was cut short there
    // (or lies). A cluster may be entered, to read the blocks that are there; nothing else.
    const uint64_t header =
        metadata.header_size == webm::kUnknownHeaderSize ? 0 : metadata.header_size;
    if (metadata.size != webm::kUnknownElementSize && metadata.id != webm::Id::kCluster &&
        (metadata.position > mFileSize || header > mFileSize - metadata.position ||
         metadata.size > mFileSize - metadata.position - header)) {
        mTruncated = true;
        return stop(kStopTruncated);
    }
    switch (metadata.id) {
        case webm::Id::kCluster:
            if (++mClusters > mLimits->maxClusters) {
                return stop(kStopTooLarge);
            }
            mHaveClusterTime = false;
            mPending = false;
            mInGroup = false;
            break;
        case webm::Id::kEbml:
        case webm::Id::kSegment:
            return stop(kStopAsked);  // another segment: only the first is read
        case webm::Id::kSeekHead:
        case webm::Id::kInfo:
        case webm::Id::kTracks:
        case webm::Id::kCues:
        case webm::Id::kChapters:
        case webm::Id::kTags:
        case webm::Id::kVoid:
            *action = webm::Action::kSkip;
            break;
        default:
            break;
    }
    return ok();
}

webm::Status ClusterWalker::OnClusterBegin(const webm::ElementMetadata& metadata,
                                           const webm::Cluster& cluster, webm::Action* action) {
    *action = webm::Action::kRead;
    int64_t time = 0;
    if (!cluster.timecode.is_present() || cluster.timecode.value() > uint64_t{INT64_MAX} ||
        !scaleTime(static_cast<int64_t>(cluster.timecode.value()), mScale, time)) {
        return stop(kStopInvalid);
    }
    mHaveClusterTime = true;
    mClusterTime = time;
    return mSink.onCluster(metadata.position, time) ? ok() : stop(kStopAsked);
}

bool ClusterWalker::begin(uint64_t trackNumber, int16_t timecode, bool key, webm::Status& status) {
    status = ok();
    const auto found =
        std::lower_bound(mTracks.begin(), mTracks.end(), std::make_pair(trackNumber, uint32_t{0}));
    if (found == mTracks.end() || found->first != trackNumber || !mWanted[found->second]) {
        return false;
    }
    int64_t offset = 0;
    if (!mHaveClusterTime || !scaleTime(timecode, mScale, offset) ||
        mClusterTime + offset > kMaxTime || mClusterTime + offset < -kMaxTime) {
        status = stop(kStopInvalid);
        return false;
    }
    mPending = true;
    mFixedLacing = false;
    mBlock.track = found->second;
    mBlock.time = mClusterTime + offset;
    mBlock.key = key;
    mBlock.hasDuration = false;
    mBlock.duration = 0;
    mBlock.frames.clear();
    return true;
}

webm::Status ClusterWalker::OnSimpleBlockBegin(const webm::ElementMetadata& /*metadata*/,
                                               const webm::SimpleBlock& block,
                                               webm::Action* action) {
    webm::Status status = ok();
    mInGroup = false;
    *action = begin(block.track_number, block.timecode, block.is_key_frame, status)
                  ? webm::Action::kRead
                  : webm::Action::kSkip;
    mFixedLacing = block.lacing == webm::Lacing::kFixed;
    mLaceCount = block.num_frames;
    return status;
}

webm::Status ClusterWalker::OnSimpleBlockEnd(const webm::ElementMetadata& /*metadata*/,
                                             const webm::SimpleBlock& /*block*/) {
    if (!mPending || mInGroup) {
        return ok();
    }
    mPending = false;
    return mSink.onBlock(mBlock) ? ok() : stop(kStopAsked);
}

webm::Status ClusterWalker::OnBlockGroupBegin(const webm::ElementMetadata& /*metadata*/,
                                              webm::Action* action) {
    *action = webm::Action::kRead;
    mPending = false;
    mInGroup = true;
    return ok();
}

webm::Status ClusterWalker::OnBlockBegin(const webm::ElementMetadata& /*metadata*/,
                                         const webm::Block& block, webm::Action* action) {
    webm::Status status = ok();
    // One Block per group: a second one is skipped.
    const bool first = !mPending;
    *action = first && begin(block.track_number, block.timecode, false, status)
                  ? webm::Action::kRead
                  : webm::Action::kSkip;
    if (first) {
        mFixedLacing = block.lacing == webm::Lacing::kFixed;
        mLaceCount = block.num_frames;
    }
    return status;
}

webm::Status ClusterWalker::OnBlockGroupEnd(const webm::ElementMetadata& /*metadata*/,
                                            const webm::BlockGroup& group) {
    mInGroup = false;
    if (!mPending) {
        return ok();
    }
    mPending = false;
    mBlock.key = group.references.empty();
    int64_t duration = 0;
    if (group.duration.is_present() && group.duration.value() <= uint64_t{INT64_MAX} &&
        scaleTime(static_cast<int64_t>(group.duration.value()), mScale, duration) &&
        duration <= kMaxDuration) {
        mBlock.hasDuration = true;
        mBlock.duration = duration;
    }
    return mSink.onBlock(mBlock) ? ok() : stop(kStopAsked);
}

webm::Status ClusterWalker::OnFrame(const webm::FrameMetadata& metadata, webm::Reader* reader,
                                    std::uint64_t* remaining) {
    if (mPending) {
        uint64_t position = metadata.position;
        if (mFixedLacing) {
            // libwebm (1.0.0.29) places the frames of a fixed-laced block as many bytes too
            // early as the block element's header has. Such frames are of one size and fill
            // the block up to its end, which places them exactly.
            const webm::ElementMetadata& block = metadata.parent_element;
            const uint64_t index = mBlock.frames.size();
            if (block.size == webm::kUnknownElementSize ||
                block.header_size == webm::kUnknownHeaderSize || mLaceCount <= 0 ||
                index >= static_cast<uint64_t>(mLaceCount) ||
                block.position > UINT64_MAX - block.header_size - block.size) {
                return stop(kStopInvalid);
            }
            const uint64_t end = block.position + block.header_size + block.size;
            const uint64_t left = static_cast<uint64_t>(mLaceCount) - index;
            if (metadata.size > end / left) {
                return stop(kStopInvalid);
            }
            position = end - left * metadata.size;
        }
        if (position > mFileSize || metadata.size > mFileSize - position ||
            metadata.size > UINT32_MAX) {
            mTruncated = true;
            mPending = false;
            return stop(kStopTruncated);
        }
        mBlock.frames.push_back({position, static_cast<uint32_t>(metadata.size)});
    }
    return Skip(reader, remaining);
}

}  // namespace matroska
