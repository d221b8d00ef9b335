#include "core/matroska/FrameReader.h"

#include <algorithm>

#include "core/matroska/ClusterWalker.h"
#include "core/matroska/FrameTiming.h"
#include "core/matroska/TimeMath.h"

namespace matroska {

namespace {

constexpr size_t kWindowChunk = 4096;
// A cue that points past its key frame makes the reader step back this many times before it
// reads the track from its start instead.
constexpr int kMaxStepsBack = 2;

// Collects the blocks of one track; stops after the block (or before the cluster) that the
// window's end asks for.
class CollectSink : public BlockSink {
public:
    enum class Stop { AfterKeyAtOrAfter, AfterBlockAtOrAfter };
    CollectSink(Stop stop, int64_t stopTime, int64_t clusterLimit)
        : mStop(stop), mStopTime(stopTime), mClusterLimit(clusterLimit) {}

    bool onCluster(uint64_t /*position*/, int64_t time) override { return time <= mClusterLimit; }
    bool onBlock(const BlockRecord& block) override {
        if (block.frames.empty()) {
            return true;
        }
        const bool last =
            block.time >= mStopTime && (mStop == Stop::AfterBlockAtOrAfter || block.key);
        if (last) {
            lookahead = block;
            haveLookahead = true;
            return false;
        }
        blocks.push_back(block);
        return true;
    }

    std::vector<BlockRecord> blocks;
    BlockRecord lookahead;  // the block that ended the walk, outside the window
    bool haveLookahead = false;

private:
    Stop mStop;
    int64_t mStopTime;
    int64_t mClusterLimit;
};

WalkEnd walkTrack(const FileParts& file, uint32_t trackIndex, uint64_t position, BlockSink& sink) {
    std::vector<uint64_t> numbers;
    std::vector<bool> wanted;
    for (const Track& track : file.tracks) {
        numbers.push_back(track.trackNumber);
        wanted.push_back(numbers.size() - 1 == trackIndex);
    }
    ClusterWalker walker(numbers, wanted, file.index.timestampScale, file.index.dataEnd, sink);
    WalkLimits limits;
    limits.chunk = kWindowChunk;
    return walker.walk(file.source, position, limits);
}

Result readVideo(const FileParts& file, uint32_t trackIndex, int64_t start, int64_t end,
                 std::vector<Frame>& out) {
    const Track& track = file.tracks[trackIndex];
    const int64_t delay = track.reorderDelayNs;
    const auto codecDelay = static_cast<int64_t>(track.codecDelayNs);
    const auto defaultDuration = static_cast<int64_t>(track.defaultDurationNs);
    const std::vector<KeyRef>& keys = file.index.keys[trackIndex];
    // The last key frame that decodes at or before start: pts <= start + delay.
    const int64_t latest = saturatingAdd(start, delay);
    long key = std::upper_bound(keys.begin(), keys.end(), latest,
                                [](int64_t time, const KeyRef& ref) { return time < ref.pts; }) -
               keys.begin() - 1;
    std::vector<Frame> frames;
    size_t first = 0;  // the first key frame read
    int64_t stopKeyPts = kNoTime;
    WalkEnd walked;
    for (int step = 0;; ++step) {
        const bool headless = key < 0;
        const uint64_t position =
            headless ? file.index.firstCluster : keys[static_cast<size_t>(key)].clusterPosition;
        // Stop at the first key frame that decodes at or after end: pts - delay >= end.
        CollectSink sink(CollectSink::Stop::AfterKeyAtOrAfter,
                         saturatingAdd(saturatingAdd(end, delay), codecDelay), INT64_MAX);
        walked = walkTrack(file, trackIndex, position, sink);
        if (walked.result == Result::IoError) {
            return Result::IoError;
        }
        frames.clear();
        for (size_t i = 0; i < sink.blocks.size(); ++i) {
            const int64_t next = i + 1 < sink.blocks.size() ? sink.blocks[i + 1].time
                                 : sink.haveLookahead       ? sink.lookahead.time
                                                            : kNoTime;
            appendBlockFrames(sink.blocks[i], codecDelay, defaultDuration, next, frames);
        }
        stopKeyPts = sink.haveLookahead ? sink.lookahead.time - codecDelay : kNoTime;
        first = 0;
        while (first < frames.size() && !frames[first].key) {
            ++first;
        }
        // The cue's key frame must decode at or before start; when what was read begins
        // later, the index lied or missed a key frame: step back.
        const bool covered = first < frames.size() && frames[first].pts - delay <= start;
        if (headless || covered) {
            if (headless) {
                decodeGroup(frames.data(), first, true,
                            first < frames.size() ? frames[first].pts : stopKeyPts, delay);
                first = 0;
            }
            break;
        }
        key = step < kMaxStepsBack ? key - 1 : -1;
    }
    // Groups of pictures from the first key frame on.
    for (size_t group = first; group < frames.size();) {
        if (!frames[group].key) {
            ++group;  // the headless frames, already timed
            continue;
        }
        size_t next = group + 1;
        while (next < frames.size() && !frames[next].key) {
            ++next;
        }
        decodeGroup(frames.data() + group, next - group, false,
                    next < frames.size() ? frames[next].pts : stopKeyPts, delay);
        group = next;
    }
    for (size_t i = first; i < frames.size(); ++i) {
        if (frames[i].dts >= start && frames[i].dts < end) {
            out.push_back(frames[i]);
        }
    }
    return walked.result;
}

Result readPlain(const FileParts& file, uint32_t trackIndex, int64_t start, int64_t end,
                 std::vector<Frame>& out) {
    const Track& track = file.tracks[trackIndex];
    const auto codecDelay = static_cast<int64_t>(track.codecDelayNs);
    const auto defaultDuration = static_cast<int64_t>(track.defaultDurationNs);
    const std::vector<ClusterRef>& clusters = file.index.clusters;
    const int64_t reach = blockReach(file.index.timestampScale);
    // Block times (before the codec delay) of the window's ends.
    const int64_t startTime = saturatingAdd(start, codecDelay);
    const int64_t endTime = saturatingAdd(end, codecDelay);
    // A cluster whose listed time lies 2 × reach before a frame cannot hold it, nor can any
    // cluster before it (its Timestamp is at most reach after its listed time, its blocks
    // at most reach after that). Audio starts where the window starts and steps back when
    // the first frame read is not before it; sparser tracks start where nothing is missed.
    const int64_t firstGuess =
        track.kind == Track::Kind::Audio ? startTime : saturatingAdd(startTime, -2 * reach - 1);
    long cluster =
        std::upper_bound(clusters.begin(), clusters.end(), firstGuess,
                         [](int64_t time, const ClusterRef& ref) { return time < ref.time; }) -
        clusters.begin() - 1;
    cluster = std::max<long>(cluster, 0);
    WalkEnd walked;
    std::vector<BlockRecord> blocks;
    for (int step = 0;; ++step) {
        // Past a cluster 2 × reach after the end, no block can lie in the window.
        CollectSink sink(CollectSink::Stop::AfterBlockAtOrAfter, endTime,
                         saturatingAdd(endTime, 2 * reach));
        walked = walkTrack(file, trackIndex, clusters[static_cast<size_t>(cluster)].position, sink);
        if (walked.result == Result::IoError) {
            return Result::IoError;
        }
        const bool covered =
            (!sink.blocks.empty() && sink.blocks.front().time < startTime) ||
            (sink.blocks.empty() && sink.haveLookahead && sink.lookahead.time < startTime);
        const bool earliest =
            cluster == 0 ||
            saturatingAdd(clusters[static_cast<size_t>(cluster)].time, 2 * reach) < startTime;
        if (covered || earliest) {
            blocks = std::move(sink.blocks);
            if (sink.haveLookahead) {
                blocks.push_back(std::move(sink.lookahead));
                blocks.back().frames.clear();  // its time only, for the block before it
            }
            break;
        }
        cluster = std::max<long>(0, cluster - (long{1} << step));
    }
    std::vector<Frame> frames;
    for (size_t i = 0; i < blocks.size(); ++i) {
        // The next block's time gives a duration only within reach: a window that holds the
        // block always read that far, so every window gives the same.
        int64_t next = i + 1 < blocks.size() ? blocks[i + 1].time : kNoTime;
        if (next != kNoTime && next - blocks[i].time > reach) {
            next = kNoTime;
        }
        appendBlockFrames(blocks[i], codecDelay, defaultDuration, next, frames);
    }
    for (const Frame& frame : frames) {
        if (frame.pts >= start && frame.pts < end) {
            out.push_back(frame);
        }
    }
    return walked.result;
}

}  // namespace

int64_t blockReach(uint64_t timestampScale) {
    // Held to a quarter of the time range, so that a few reaches add without overflow.
    int64_t reach = 0;
    return scaleTime(32768, timestampScale, reach) ? std::min(reach, kMaxTime / 4) : kMaxTime / 4;
}

Result readFrames(const FileParts& file, uint32_t trackIndex, int64_t start, int64_t end,
                  std::vector<Frame>& out) {
    out.clear();
    if (!file.index.hasClusters) {
        return Result::Ok;
    }
    return file.tracks[trackIndex].kind == Track::Kind::Video
               ? readVideo(file, trackIndex, start, end, out)
               : readPlain(file, trackIndex, start, end, out);
}

}  // namespace matroska
