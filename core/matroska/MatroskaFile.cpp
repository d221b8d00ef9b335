// Matroska and WebM files are read with libwebm's parser (Debian's libwebm-dev; BSD licence,
// so it links into the server library as any of our code does, where libebml/libmatroska
// are LGPL). Its parser starts at any element (DidSeek), which lets open() read the head and
// jump to the Cues without touching the clusters, and frames() read only the clusters of a
// window, skipping every frame's bytes; and it hands out each frame of a laced block with its
// own position and size. Debian's package ships the headers of this parser (webm/*.h), not
// those of the older mkvparser.

#include "core/matroska/MatroskaFile.h"

#include <algorithm>
#include <cmath>

#include "core/matroska/ClusterWalker.h"
#include "core/matroska/CodecMap.h"
#include "core/matroska/FrameReader.h"
#include "core/matroska/FrameTiming.h"
#include "core/matroska/HeadParser.h"
#include "core/matroska/TimeMath.h"

namespace matroska {

namespace {

// Tracks read at most; the rest of a file that lists more are ignored.
constexpr size_t kMaxTracks = 1024;
// How far open() reads the start of the clusters to learn each video track's reorder delay:
// two whole groups of pictures (the first that follows another shows an open group's lead).
constexpr uint32_t kMeasureKeyFrames = 3;
constexpr size_t kMeasureFrames = 2000;
constexpr uint64_t kMeasureBytes = uint64_t{16} << 20;
constexpr uint32_t kMeasureClusters = 256;
// How far open() reads from the last indexed cluster for a file whose Info has no Duration.
constexpr uint64_t kTailBytes = uint64_t{64} << 20;
constexpr size_t kScanChunk = 256;

Track::Kind kindOf(const webm::TrackEntry& entry, codec::Codec codec) {
    if (entry.track_type.is_present()) {
        switch (entry.track_type.value()) {
            case webm::TrackType::kVideo:
                return Track::Kind::Video;
            case webm::TrackType::kAudio:
                return Track::Kind::Audio;
            case webm::TrackType::kSubtitle:
                return Track::Kind::Subtitle;
            default:
                return Track::Kind::Other;
        }
    }
    const std::string& id = entry.codec_id.value();
    if (id.rfind("V_", 0) == 0) {
        return Track::Kind::Video;
    }
    if (id.rfind("A_", 0) == 0) {
        return Track::Kind::Audio;
    }
    return id.rfind("S_", 0) == 0 || codec == codec::Codec::WebVTT ? Track::Kind::Subtitle
                                                                   : Track::Kind::Other;
}

uint64_t boundedDuration(const webm::Element<uint64_t>& value) {
    return value.value() <= static_cast<uint64_t>(kMaxDuration) ? value.value() : 0;
}

uint32_t toDimension(uint64_t value) {
    return value <= UINT32_MAX ? static_cast<uint32_t>(value) : 0;
}

void readVideo(const webm::Video& video, Track& track) {
    track.width = toDimension(video.pixel_width.value());
    track.height = toDimension(video.pixel_height.value());
    track.displayWidth = track.width;
    track.displayHeight = track.height;
    if (!video.display_width.is_present() || !video.display_height.is_present()) {
        return;
    }
    const uint64_t width = video.display_width.value();
    const uint64_t height = video.display_height.value();
    if (width == 0 || height == 0 || width > UINT32_MAX || height > UINT32_MAX) {
        return;
    }
    if (video.display_unit.value() == webm::DisplayUnit::kPixels) {
        track.displayWidth = static_cast<uint32_t>(width);
        track.displayHeight = static_cast<uint32_t>(height);
    } else if (track.height != 0) {
        // Centimetres, inches or an aspect ratio: the shape only, at the picture's height.
        const double scaled = std::round(static_cast<double>(track.height) *
                                         static_cast<double>(width) / static_cast<double>(height));
        if (scaled >= 1 && scaled <= UINT32_MAX) {
            track.displayWidth = static_cast<uint32_t>(scaled);
        }
    }
}

// ContentEncodings: encryption, or compression other than header stripping, leave the frames
// unusable as they are; header stripping gives the bytes to put back.
void readEncodings(const TrackEntryRecord& record, Track& track) {
    const auto& encodings = record.entry.content_encodings.value().encodings;
    for (size_t i = 0; i < encodings.size(); ++i) {
        const webm::ContentEncoding& encoding = encodings[i].value();
        const uint64_t scope = encoding.scope.value();
        if (encoding.type.value() != webm::ContentEncodingType::kCompression) {
            track.contentEncoded = true;
            continue;
        }
        uint64_t algorithm = 0;  // zlib when no ContentCompression says otherwise
        std::vector<uint8_t> settings;
        for (const auto& compression : record.compressions) {
            if (compression.encoding == i) {
                algorithm = compression.algorithm;
                settings = compression.settings;
            }
        }
        if (algorithm != 3) {
            track.contentEncoded = track.contentEncoded || (scope & 3) != 0;
            continue;
        }
        if (scope & 1) {
            track.strippedHeader.insert(track.strippedHeader.end(), settings.begin(),
                                        settings.end());
        }
        if (scope & 2) {
            track.codecPrivate.insert(track.codecPrivate.begin(), settings.begin(), settings.end());
        }
    }
}

}  // namespace

// Builds a File: the head, the tracks, the index (Cues, else a scan), each video track's
// reorder delay and the duration.
class Opener {
public:
    explicit Opener(File& file) : mFile(file) {}

    Result run(std::string& why) {
        Result result = readHead(why);
        if (result != Result::Ok) {
            return result;
        }
        result = buildTracks(why);
        if (result != Result::Ok) {
            return result;
        }
        mFile.mIndex.keys.assign(mFile.mTracks.size(), {});
        if (!indexFromCues()) {
            result = scan(why);
            if (result != Result::Ok) {
                return result;
            }
        }
        result = measureDelays(why);
        if (result != Result::Ok) {
            return result;
        }
        return findDuration(why);
    }

private:
    Result readHead(std::string& why) {
        const DataSource& source = *mFile.mSource;
        HeadParser parser(mHead);
        Result result = parser.parseFromStart(source, why);
        if (result != Result::Ok) {
            return result;
        }
        // SeekHeads may point at further SeekHeads (at the end of the file, say): a few
        // rounds, each SeekHead read once.
        std::vector<uint64_t> visited;
        for (int round = 0; round < 4; ++round) {
            const std::vector<uint64_t> pending = mHead.seekHeadsAt;
            bool any = false;
            for (uint64_t at : pending) {
                if (std::find(visited.begin(), visited.end(), at) != visited.end()) {
                    continue;
                }
                visited.push_back(at);
                any = true;
                if (parser.parseAt(source, mHead.dataStart + at, webm::Id::kSeekHead) ==
                    Result::IoError) {
                    why = "the file could not be read";
                    return Result::IoError;
                }
            }
            if (!any) {
                break;
            }
        }
        struct Wanted {
            bool& have;
            const std::vector<uint64_t>& at;
            webm::Id id;
        };
        for (const Wanted& wanted : {Wanted{mHead.haveInfo, mHead.infoAt, webm::Id::kInfo},
                                     Wanted{mHead.haveTracks, mHead.tracksAt, webm::Id::kTracks},
                                     Wanted{mHead.haveCues, mHead.cuesAt, webm::Id::kCues}}) {
            for (size_t i = 0; i < wanted.at.size() && !wanted.have; ++i) {
                if (parser.parseAt(source, mHead.dataStart + wanted.at[i], wanted.id) ==
                    Result::IoError) {
                    why = "the file could not be read";
                    return Result::IoError;
                }
            }
        }
        if (mHead.tracks.empty()) {
            why = "no Tracks element with a track";
            return Result::InvalidFile;
        }
        mFile.mDocType = mHead.docType;
        SegmentIndex& index = mFile.mIndex;
        index.dataStart = mHead.dataStart;
        index.dataEnd = mHead.dataEnd;
        index.hasClusters = mHead.haveCluster;
        index.firstCluster = mHead.firstCluster;
        index.timestampScale = mHead.timestampScale;
        return Result::Ok;
    }

    Result buildTracks(std::string& why) {
        std::vector<uint64_t> seen;
        for (const TrackEntryRecord& record : mHead.tracks) {
            const webm::TrackEntry& entry = record.entry;
            const uint64_t number = entry.track_number.value();
            if (number == 0 || std::find(seen.begin(), seen.end(), number) != seen.end() ||
                mFile.mTracks.size() >= kMaxTracks) {
                continue;  // no number, or one another track has: blocks cannot name it
            }
            seen.push_back(number);
            Track track;
            track.number = static_cast<uint32_t>(mFile.mTracks.size() + 1);
            track.trackNumber = number;
            track.codecId = entry.codec_id.value();
            track.codec = codecFromId(track.codecId);
            track.kind = kindOf(entry, track.codec);
            track.codecPrivate = entry.codec_private.value();
            track.language =
                !record.languageBcp47.empty() ? record.languageBcp47 : entry.language.value();
            track.name = entry.name.value();
            track.isDefault = entry.is_default.value();
            track.forced = entry.is_forced.value();
            track.enabled = entry.is_enabled.value();
            track.defaultDurationNs = boundedDuration(entry.default_duration);
            track.codecDelayNs = boundedDuration(entry.codec_delay);
            track.seekPreRollNs = boundedDuration(entry.seek_pre_roll);
            if (entry.video.is_present()) {
                readVideo(entry.video.value(), track);
            }
            if (entry.audio.is_present()) {
                const webm::Audio& audio = entry.audio.value();
                track.sampleRate = audio.output_frequency.is_present()
                                       ? audio.output_frequency.value()
                                       : audio.sampling_frequency.value();
                if (!std::isfinite(track.sampleRate) || track.sampleRate < 0) {
                    track.sampleRate = 0;
                }
                track.channels = toDimension(audio.channels.value());
                track.bitDepth = toDimension(audio.bit_depth.value());
            }
            readEncodings(record, track);
            if (track.codec == codec::Codec::AAC && track.codecPrivate.empty() &&
                entry.audio.is_present()) {
                const webm::Audio& audio = entry.audio.value();
                // Whether it builds or not, the track keeps its codec; without a
                // configuration nothing above can frame it, and says so.
                (void)aacConfigFor(
                    track.codecId, audio.sampling_frequency.value(),
                    audio.output_frequency.is_present() ? audio.output_frequency.value() : 0,
                    track.channels, track.codecPrivate);
            }
            mFile.mTracks.push_back(std::move(track));
        }
        if (mFile.mTracks.empty()) {
            why = "no track with a usable TrackNumber";
            return Result::InvalidFile;
        }
        return Result::Ok;
    }

    int trackIndexOf(uint64_t number) const {
        for (size_t i = 0; i < mFile.mTracks.size(); ++i) {
            if (mFile.mTracks[i].trackNumber == number) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // Clusters sorted by position, once each (the earliest time), times made non-decreasing;
    // key frames sorted by time.
    void finishIndex() {
        SegmentIndex& index = mFile.mIndex;
        std::sort(index.clusters.begin(), index.clusters.end(),
                  [](const ClusterRef& a, const ClusterRef& b) {
                      return a.position < b.position ||
                             (a.position == b.position && a.time < b.time);
                  });
        index.clusters.erase(std::unique(index.clusters.begin(), index.clusters.end(),
                                         [](const ClusterRef& a, const ClusterRef& b) {
                                             return a.position == b.position;
                                         }),
                             index.clusters.end());
        for (size_t i = 1; i < index.clusters.size(); ++i) {
            index.clusters[i].time = std::max(index.clusters[i].time, index.clusters[i - 1].time);
        }
        for (std::vector<KeyRef>& keys : index.keys) {
            std::sort(keys.begin(), keys.end(), [](const KeyRef& a, const KeyRef& b) {
                return a.pts < b.pts || (a.pts == b.pts && a.clusterPosition < b.clusterPosition);
            });
        }
    }

    // The index from the Cues; false when they are missing or leave a video track without
    // key frames.
    bool indexFromCues() {
        SegmentIndex& index = mFile.mIndex;
        if (!index.hasClusters || mHead.cues.empty()) {
            return false;
        }
        index.clusters.push_back({index.firstCluster, kNoTime});
        for (const CueRecord& cue : mHead.cues) {
            int64_t time = 0;
            if (cue.clusterPosition > index.dataEnd - index.dataStart ||
                cue.time > static_cast<uint64_t>(kMaxTime) ||
                !scaleTime(static_cast<int64_t>(cue.time), index.timestampScale, time)) {
                continue;
            }
            const uint64_t position = index.dataStart + cue.clusterPosition;
            if (position < index.firstCluster || position >= index.dataEnd) {
                continue;
            }
            index.clusters.push_back({position, time});
            const int track = trackIndexOf(cue.track);
            if (track >= 0 &&
                mFile.mTracks[static_cast<size_t>(track)].kind == Track::Kind::Video) {
                const auto delay =
                    static_cast<int64_t>(mFile.mTracks[static_cast<size_t>(track)].codecDelayNs);
                index.keys[static_cast<size_t>(track)].push_back({time - delay, position});
            }
        }
        mHead.cues.clear();
        mHead.cues.shrink_to_fit();
        for (size_t i = 0; i < mFile.mTracks.size(); ++i) {
            if (mFile.mTracks[i].kind == Track::Kind::Video && index.keys[i].empty()) {
                index.clusters.clear();
                for (auto& keys : index.keys) {
                    keys.clear();
                }
                return false;
            }
        }
        finishIndex();
        return true;
    }

    // No usable Cues: one walk over every cluster's block headers (of video tracks; the rest
    // are skipped by their headers), bounded by kMaxScanClusters and kMaxScanBytes.
    Result scan(std::string& why) {
        SegmentIndex& index = mFile.mIndex;
        index.byScan = true;
        if (!index.hasClusters) {
            return Result::Ok;
        }
        class ScanSink : public BlockSink {
        public:
            ScanSink(SegmentIndex& index, const std::vector<Track>& tracks)
                : mIndex(index), mTracks(tracks) {}
            bool onCluster(uint64_t position, int64_t time) override {
                mIndex.clusters.push_back({position, time});
                return true;
            }
            bool onBlock(const BlockRecord& block) override {
                if (block.key && !mIndex.clusters.empty()) {
                    mIndex.keys[block.track].push_back(
                        {block.time - static_cast<int64_t>(mTracks[block.track].codecDelayNs),
                         mIndex.clusters.back().position});
                }
                return true;
            }

        private:
            SegmentIndex& mIndex;
            const std::vector<Track>& mTracks;
        };
        ScanSink sink(index, mFile.mTracks);
        WalkLimits limits;
        limits.chunk = kScanChunk;
        limits.maxBytes = File::kMaxScanBytes;
        limits.maxClusters = File::kMaxScanClusters;
        const WalkEnd end = walkVideo(sink, index.firstCluster, limits);
        if (end.result == Result::TooLarge) {
            why = "no Cues, and indexing its clusters would take more than " +
                  std::to_string(File::kMaxScanClusters) + " clusters or " +
                  std::to_string(File::kMaxScanBytes >> 20) + " MiB of reads";
            return Result::TooLarge;
        }
        if (end.result == Result::IoError) {
            why = "the file could not be read";
            return Result::IoError;
        }
        // A cluster that does not parse ends the index there: what lies before it plays.
        if (index.clusters.empty() || index.clusters.front().position != index.firstCluster) {
            index.clusters.insert(index.clusters.begin(), {index.firstCluster, kNoTime});
        }
        finishIndex();
        return Result::Ok;
    }

    WalkEnd walkVideo(BlockSink& sink, uint64_t position, const WalkLimits& limits) {
        std::vector<uint64_t> numbers;
        std::vector<bool> wanted;
        for (const Track& track : mFile.mTracks) {
            numbers.push_back(track.trackNumber);
            wanted.push_back(track.kind == Track::Kind::Video);
        }
        ClusterWalker walker(numbers, wanted, mFile.mIndex.timestampScale, mFile.mIndex.dataEnd,
                             sink);
        return walker.walk(*mFile.mSource, position, limits);
    }

    // Each video track's reorder delay, from its first groups of pictures.
    Result measureDelays(std::string& why) {
        const std::vector<Track>& tracks = mFile.mTracks;
        if (!mFile.mIndex.hasClusters ||
            std::none_of(tracks.begin(), tracks.end(),
                         [](const Track& track) { return track.kind == Track::Kind::Video; })) {
            return Result::Ok;
        }
        class MeasureSink : public BlockSink {
        public:
            explicit MeasureSink(const std::vector<Track>& tracks)
                : mTracks(tracks), frames(tracks.size()), mKeys(tracks.size(), 0) {}
            bool onCluster(uint64_t /*position*/, int64_t /*time*/) override {
                return ++mClusters <= kMeasureClusters;
            }
            bool onBlock(const BlockRecord& block) override {
                const Track& track = mTracks[block.track];
                if (frames[block.track].size() < kMeasureFrames &&
                    mKeys[block.track] < kMeasureKeyFrames) {
                    mKeys[block.track] += block.key ? 1 : 0;
                    appendBlockFrames(block, static_cast<int64_t>(track.codecDelayNs),
                                      static_cast<int64_t>(track.defaultDurationNs), kNoTime,
                                      frames[block.track]);
                }
                for (size_t i = 0; i < mTracks.size(); ++i) {
                    if (mTracks[i].kind == Track::Kind::Video &&
                        frames[i].size() < kMeasureFrames && mKeys[i] < kMeasureKeyFrames) {
                        return true;
                    }
                }
                return false;
            }
            const std::vector<Track>& mTracks;
            std::vector<std::vector<Frame>> frames;

        private:
            std::vector<uint32_t> mKeys;
            uint32_t mClusters = 0;
        };
        MeasureSink sink(tracks);
        WalkLimits limits;
        limits.maxBytes = kMeasureBytes;
        const WalkEnd end = walkVideo(sink, mFile.mIndex.firstCluster, limits);
        if (end.result == Result::IoError) {
            why = "the file could not be read";
            return Result::IoError;
        }
        for (size_t i = 0; i < tracks.size(); ++i) {
            if (tracks[i].kind == Track::Kind::Video) {
                mFile.mTracks[i].reorderDelayNs = measureReorderDelay(sink.frames[i]);
            }
        }
        return Result::Ok;
    }

    // Info's Duration; else the end of the last frame after the last indexed cluster.
    Result findDuration(std::string& why) {
        if (mHead.haveDuration) {
            const double duration =
                mHead.duration * static_cast<double>(mFile.mIndex.timestampScale);
            if (duration < static_cast<double>(kMaxTime)) {
                mFile.mDurationNs = std::llround(duration);
                return Result::Ok;
            }
        }
        const SegmentIndex& index = mFile.mIndex;
        if (!index.hasClusters) {
            return Result::Ok;
        }
        class EndSink : public BlockSink {
        public:
            explicit EndSink(const std::vector<Track>& tracks) : mTracks(tracks) {}
            bool onCluster(uint64_t /*position*/, int64_t /*time*/) override { return true; }
            bool onBlock(const BlockRecord& block) override {
                const Track& track = mTracks[block.track];
                mFrames.clear();
                appendBlockFrames(block, static_cast<int64_t>(track.codecDelayNs),
                                  static_cast<int64_t>(track.defaultDurationNs), kNoTime, mFrames);
                for (const Frame& frame : mFrames) {
                    end = std::max(end, frame.pts + frame.duration);
                }
                return true;
            }
            int64_t end = 0;

        private:
            const std::vector<Track>& mTracks;
            std::vector<Frame> mFrames;
        };
        EndSink sink(mFile.mTracks);
        std::vector<uint64_t> numbers;
        for (const Track& track : mFile.mTracks) {
            numbers.push_back(track.trackNumber);
        }
        ClusterWalker walker(numbers, std::vector<bool>(numbers.size(), true), index.timestampScale,
                             index.dataEnd, sink);
        WalkLimits limits;
        limits.maxBytes = kTailBytes;
        const uint64_t from =
            index.clusters.empty() ? index.firstCluster : index.clusters.back().position;
        if (walker.walk(*mFile.mSource, from, limits).result == Result::IoError) {
            why = "the file could not be read";
            return Result::IoError;
        }
        mFile.mDurationNs = sink.end;
        return Result::Ok;
    }

    File& mFile;
    SegmentHead mHead;
};

File::File(std::unique_ptr<DataSource> source) : mSource(std::move(source)) {}

File::~File() = default;

Result File::open(std::unique_ptr<DataSource> source, std::unique_ptr<File>& out,
                  std::string* why) {
    std::string reason;
    if (!source) {
        reason = "no file";
        if (why != nullptr) {
            *why = reason;
        }
        return Result::BadParam;
    }
    std::unique_ptr<File> file(new File(std::move(source)));
    Opener opener(*file);
    const Result result = opener.run(reason);
    if (why != nullptr) {
        *why = reason;
    }
    if (result == Result::Ok) {
        out = std::move(file);
    }
    return result;
}

const Track* File::track(uint32_t number) const {
    return number >= 1 && number <= mTracks.size() ? &mTracks[number - 1] : nullptr;
}

Result File::keyFrameTimes(uint32_t number, std::vector<int64_t>& out) const {
    out.clear();
    const Track* found = track(number);
    if (found == nullptr || found->kind != Track::Kind::Video) {
        return Result::BadParam;
    }
    for (const KeyRef& key : mIndex.keys[number - 1]) {
        const int64_t time = key.pts - found->reorderDelayNs;
        if (out.empty() || out.back() != time) {
            out.push_back(time);
        }
    }
    return Result::Ok;
}

Result File::frames(uint32_t number, int64_t start, int64_t end, std::vector<Frame>& out) const {
    out.clear();
    if (track(number) == nullptr || end <= start) {
        return Result::BadParam;
    }
    return readFrames(FileParts{*mSource, mIndex, mTracks}, number - 1, start, end, out);
}

}  // namespace matroska
