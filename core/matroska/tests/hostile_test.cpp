// Hostile and broken files: each ends in a failure result or in frames that lie within the
// file, with memory in proportion to the file's bytes (a claimed size is never allocated
// before the bytes are there: the sanitizer tree fails any such allocation), never in a
// crash or an endless loop.

#include <gtest/gtest.h>

#include <random>

#include "core/matroska/tests/MatroskaTestSupport.h"
#include "core/matroska/tests/MatroskaWriter.h"

using namespace matroska;
using testmkv::Bytes;

namespace {

constexpr int64_t kMs = 1000000;

// Opens bytes and reads every track whole and in a few windows; checks what holds for any
// file: frames lie within it and never decode after they are shown.
Result exercise(const Bytes& bytes, std::string* why = nullptr) {
    std::unique_ptr<File> file;
    const Result result = File::open(DataSource::fromMemory(bytes.data(), bytes.size()), file, why);
    if (result != Result::Ok) {
        EXPECT_FALSE(file);
        return result;
    }
    for (const Track& track : file->tracks()) {
        std::vector<int64_t> keys;
        (void)file->keyFrameTimes(track.number, keys);  // BadParam for tracks not video
        for (int64_t start : {std::numeric_limits<int64_t>::min(), int64_t{0}, 500 * kMs}) {
            std::vector<Frame> frames;
            // Broken clusters give InvalidFile with the frames before them.
            (void)file->frames(track.number, start, start + 1000 * kMs, frames);
            for (const Frame& frame : frames) {
                EXPECT_LE(frame.offset + frame.size, bytes.size());
                EXPECT_LE(frame.dts, frame.pts);
            }
        }
    }
    return result;
}

testmkv::TrackShape videoTrack() {
    testmkv::TrackShape shape;
    shape.type = 1;
    shape.codecId = "V_MPEG4/ISO/AVC";
    shape.codecPrivate = {1, 0x64, 0, 0x1E, 0xFF, 0xE0, 0};
    shape.defaultDuration = 40 * kMs;
    return shape;
}

// A small well-formed file: video with B-frames in SimpleBlocks and BlockGroups, laced
// audio, and Cues.
Bytes smallFile() {
    testmkv::TrackShape audio;
    audio.number = 2;
    audio.codecId = "A_AAC";
    audio.codecPrivate = {0x11, 0x90};
    std::vector<Bytes> clusters;
    for (uint64_t c = 0; c < 3; ++c) {
        clusters.push_back(testmkv::cluster(
            200 * c,
            {testmkv::simpleBlock(1, 0, true, {Bytes(30, 1)}),
             testmkv::simpleBlock(1, 120, false, {Bytes(20, 2)}),
             testmkv::simpleBlock(2, 0, true, {Bytes(9, 3), Bytes(12, 4), Bytes(7, 5)},
                                  testmkv::Lacing::Ebml),
             testmkv::blockGroup(1, 40, {Bytes(10, 6)}, testmkv::Lacing::None, 40, -120),
             testmkv::simpleBlock(2, 64, true, {Bytes(8, 7), Bytes(8, 8)}, testmkv::Lacing::Fixed),
             testmkv::simpleBlock(1, 80, false, {Bytes(10, 9)})}));
    }
    return testmkv::file({videoTrack(), audio}, clusters, 600);
}

}  // namespace

TEST(MatroskaHostile, NotMatroskaAtAll) {
    struct Case {
        const char* what;
        Bytes bytes;
        Result result;
        const char* why;  // a part of the reason given
    };
    std::mt19937 random(7);
    Bytes noise(64 * 1024);
    for (uint8_t& byte : noise) {
        byte = static_cast<uint8_t>(random());
    }
    const Bytes mp4 = mkvtest::readFile(mkvtest::fixture("bframes.mp4"));
    const Case cases[] = {
        {"empty", {}, Result::InvalidFile, "EBML"},
        {"noise", noise, Result::InvalidFile, ""},
        {"an MP4 file", mp4, Result::InvalidFile, "EBML"},
        {"another EBML document", testmkv::ebmlHeader("xml"), Result::InvalidFile, "\"xml\""},
        {"tracks and no clusters", testmkv::file({videoTrack()}, {}), Result::Ok, ""},
        {"no Segment", testmkv::ebmlHeader(), Result::InvalidFile, "Segment"},
        {"no Tracks",
         testmkv::cat(
             {testmkv::ebmlHeader(), testmkv::element(testmkv::kSegment, testmkv::info(1))}),
         Result::InvalidFile, "Tracks"},
        {"TimestampScale 0",
         testmkv::cat({testmkv::ebmlHeader(),
                       testmkv::element(
                           testmkv::kSegment,
                           testmkv::cat({testmkv::info(1, 0),
                                         testmkv::element(testmkv::kTracks,
                                                          testmkv::trackEntry(videoTrack()))}))}),
         Result::InvalidFile, "TimestampScale"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(exercise(c.bytes, &why), c.result) << c.what;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
    }
    Bytes newer = testmkv::cat(
        {testmkv::ebmlHeader("matroska", 5), testmkv::element(testmkv::kSegment, Bytes())});
    std::string why;
    EXPECT_EQ(exercise(newer, &why), Result::NotSupported);
    EXPECT_NE(why.find("read version"), std::string::npos) << why;
}

// Cut at every byte, and every byte flipped in turn: a result, never a crash.
TEST(MatroskaHostile, EveryCutAndEveryFlippedByte) {
    const Bytes whole = smallFile();
    ASSERT_EQ(exercise(whole), Result::Ok);
    int opened = 0;
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        opened +=
            exercise(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut))) == Result::Ok
                ? 1
                : 0;
    }
    EXPECT_GT(opened, 0);  // once the head is whole, a cut file opens
    for (size_t at = 0; at < whole.size(); ++at) {
        for (uint8_t flip : {0xFF, 0x80, 0x01}) {
            Bytes garbled = whole;
            garbled[at] ^= flip;
            (void)exercise(garbled);
        }
    }
}

// Sizes that claim more than the file holds, up to 2^56 bytes: refused or skipped before
// anything of that size is allocated.
TEST(MatroskaHostile, OversizedElements) {
    const auto claim = [](uint32_t elementId, uint64_t size, const Bytes& body) {
        return testmkv::cat({testmkv::id(elementId), testmkv::size(size, 8), body});
    };
    const uint64_t huge = (uint64_t{1} << 56) - 2;
    testmkv::TrackShape hugePrivate = videoTrack();
    hugePrivate.codecPrivate.clear();
    hugePrivate.extra = claim(testmkv::kCodecPrivate, huge, Bytes(16, 0));
    testmkv::TrackShape hugeName = videoTrack();
    hugeName.extra = claim(testmkv::kLanguageBcp47, 1 << 30, Bytes(16, 'a'));
    const Bytes oneCluster =
        testmkv::cluster(0, {testmkv::simpleBlock(1, 0, true, {Bytes(30, 1)})});
    struct Case {
        const char* what;
        Bytes bytes;
        Result result;
    };
    const Case cases[] = {
        {"CodecPrivate of 2^56 bytes", testmkv::file({hugePrivate}, {oneCluster}),
         Result::InvalidFile},
        {"LanguageBCP47 of 1 GiB", testmkv::file({hugeName}, {oneCluster}), Result::InvalidFile},
        {"Tracks past the end",
         testmkv::cat(
             {testmkv::ebmlHeader(),
              testmkv::element(testmkv::kSegment,
                               claim(testmkv::kTracks, huge, testmkv::trackEntry(videoTrack())))}),
         Result::InvalidFile},
        // A file cut short: the segment and its last cluster claim more than there is; the
        // frames that are there are read. A cluster that overflows its segment is broken.
        {"Segment and Cluster past the end",
         testmkv::cat(
             {testmkv::ebmlHeader(),
              claim(
                  testmkv::kSegment, huge,
                  testmkv::cat(
                      {testmkv::info(1),
                       testmkv::element(testmkv::kTracks, testmkv::trackEntry(videoTrack())),
                       claim(testmkv::kCluster, uint64_t{1} << 40,
                             testmkv::cat({testmkv::uintElement(testmkv::kTimestamp, 0),
                                           testmkv::simpleBlock(1, 0, true, {Bytes(3, 1)})}))}))}),
         Result::Ok},
        {"Cluster past its segment's end",
         testmkv::file({videoTrack()},
                       {claim(testmkv::kCluster, huge,
                              testmkv::cat({testmkv::uintElement(testmkv::kTimestamp, 0),
                                            testmkv::simpleBlock(1, 0, true, {Bytes(3, 1)})}))}),
         Result::InvalidFile},
        {"SimpleBlock past the end",
         testmkv::file(
             {videoTrack()},
             {testmkv::cluster(0, {testmkv::simpleBlock(1, 0, true, {Bytes(3, 1)}),
                                   claim(testmkv::kSimpleBlock, huge, {0x81, 0, 0, 0x80, 1, 2})})}),
         Result::Ok},
        {"Cues before the clusters, past the end",
         testmkv::file({videoTrack()}, {claim(testmkv::kCues, huge, Bytes(8, 0xBB)), oneCluster}),
         Result::InvalidFile},
        {"Segment of 2^56 bytes",
         testmkv::cat({testmkv::ebmlHeader(),
                       claim(testmkv::kSegment, huge,
                             testmkv::cat({testmkv::info(1),
                                           testmkv::element(testmkv::kTracks,
                                                            testmkv::trackEntry(videoTrack())),
                                           oneCluster}))}),
         Result::Ok},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exercise(c.bytes), c.result) << c.what;
    }
}

// Lace headers that claim more frames or bytes than the block has, negative EBML lace sizes,
// fixed lacing that does not divide, times past the representable range.
TEST(MatroskaHostile, ImpossibleBlocks) {
    const auto file = [](const Bytes& block, uint64_t timestamp = 0) {
        return testmkv::file({videoTrack()}, {testmkv::cluster(timestamp, {block})});
    };
    const auto raw = [](const Bytes& body) {
        return testmkv::element(testmkv::kSimpleBlock, body);
    };
    const Bytes cases[] = {
        // 256 Xiph-laced frames in 10 bytes
        file(raw({0x81, 0, 0, 0x82, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})),
        // Xiph sizes that run past the block
        file(raw({0x81, 0, 0, 0x82, 0x01, 0xFF, 0xFF, 0xFF, 0x10, 1, 2})),
        // EBML lacing: a first size past the block, then a difference below zero
        file(raw({0x81, 0, 0, 0x86, 0x02, 0x4F, 0xFF, 1, 2})),
        file(raw({0x81, 0, 0, 0x86, 0x02, 0x83, 0x80, 1, 2, 3})),
        // fixed lacing: 3 frames in 10 bytes
        file(raw({0x81, 0, 0, 0x84, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})),
        // a block without a body, a track number without its bytes
        file(raw({})),
        file(raw({0x40})),
        // times past the range: a cluster at 2^63 - 1 ms, a block just below zero
        file(testmkv::simpleBlock(1, 0, true, {Bytes(3, 1)}), uint64_t{1} << 62),
        file(testmkv::simpleBlock(1, -32768, true, {Bytes(3, 1)}), 0),
    };
    for (const Bytes& bytes : cases) {
        (void)exercise(bytes);
    }
}

// SeekHeads that point at themselves, at each other, at the file's start or past its end;
// Cues that point at what is not a cluster, outside the segment, or at a time past the
// representable range: ignored, and the one true cue point used.
TEST(MatroskaHostile, LoopsAndLies) {
    using testmkv::cuePoint;
    using testmkv::seek;
    const Bytes head = testmkv::cat(
        {testmkv::info(1), testmkv::element(testmkv::kTracks, testmkv::trackEntry(videoTrack()))});
    const Bytes first = testmkv::cluster(0, {testmkv::simpleBlock(1, 0, true, {Bytes(3, 1)})});
    const Bytes second = testmkv::cluster(40, {testmkv::simpleBlock(1, 0, true, {Bytes(3, 2)})});
    Bytes seekHead;
    uint64_t cuesAt = 0;
    for (int round = 0; round < 4; ++round) {  // the SeekHead's size depends on cuesAt
        seekHead = testmkv::element(
            testmkv::kSeekHead,
            testmkv::cat({seek(testmkv::kSeekHead, 0), seek(testmkv::kCues, 0),
                          seek(testmkv::kTracks, 1 << 20), seek(testmkv::kSeekHead, 7),
                          seek(testmkv::kCues, cuesAt)}));
        cuesAt = seekHead.size() + head.size() + first.size() + second.size();
    }
    const uint64_t secondAt = cuesAt - second.size();
    const Bytes cues = testmkv::element(
        testmkv::kCues,
        testmkv::cat({cuePoint(0, 0), cuePoint(10, 3), cuePoint(20, 1 << 30),
                      cuePoint(uint64_t{1} << 63, secondAt), cuePoint(40, secondAt)}));
    const Bytes bytes = testmkv::cat(
        {testmkv::ebmlHeader(),
         testmkv::element(testmkv::kSegment, testmkv::cat({seekHead, head, first, second, cues}))});
    std::string why;
    ASSERT_EQ(exercise(bytes, &why), Result::Ok) << why;
    std::unique_ptr<File> file;
    ASSERT_EQ(File::open(DataSource::fromMemory(bytes.data(), bytes.size()), file), Result::Ok);
    EXPECT_FALSE(file->indexedByScan());
    std::vector<int64_t> keys;
    ASSERT_EQ(file->keyFrameTimes(1, keys), Result::Ok);
    // Cue points before the first cluster, past the segment or past the time range are
    // dropped; a window before the one left reads from the first cluster.
    EXPECT_EQ(keys, (std::vector<int64_t>{40 * kMs}));
    for (int64_t start : {int64_t{0}, 10 * kMs, 40 * kMs}) {
        std::vector<Frame> frames;
        EXPECT_EQ(file->frames(1, start, start + 100 * kMs, frames), Result::Ok) << start;
        EXPECT_EQ(frames.size(), start == 0 ? 2U : 1U) << start;
    }
}

// Many cue points (memory in proportion to the Cues' bytes, and every one of them used),
// and a file without Cues past the scan's bound on clusters: refused, with the reason.
TEST(MatroskaHostile, ManyCuePointsAndTooManyClusters) {
    std::vector<testmkv::CuePlace> cues;
    for (uint64_t i = 0; i < 200000; ++i) {
        cues.push_back({i, 1, 0});
    }
    const Bytes manyCues = testmkv::indexedFile(
        {videoTrack()}, {testmkv::cluster(0, {testmkv::simpleBlock(1, 0, true, {Bytes(3, 1)})})},
        cues);
    std::unique_ptr<File> file;
    ASSERT_EQ(File::open(DataSource::fromMemory(manyCues.data(), manyCues.size()), file),
              Result::Ok);
    EXPECT_FALSE(file->indexedByScan());
    std::vector<int64_t> keys;
    ASSERT_EQ(file->keyFrameTimes(1, keys), Result::Ok);
    EXPECT_EQ(keys.size(), 200000U);
    // The cues lie (key frames every millisecond): a window steps back to where it is.
    std::vector<Frame> frames;
    EXPECT_EQ(file->frames(1, 1000 * kMs, 2000 * kMs, frames), Result::Ok);
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(file->frames(1, 0, 2000 * kMs, frames), Result::Ok);
    EXPECT_EQ(frames.size(), 1U);

    // One cluster more than the scan reads: empty clusters of 8 bytes each.
    const uint64_t count = File::kMaxScanClusters + 1;
    const Bytes empty = testmkv::cluster(0, {});
    Bytes body;
    body.reserve(empty.size() * count);
    for (uint64_t i = 0; i < count; ++i) {
        body.insert(body.end(), empty.begin(), empty.end());
    }
    std::string why;
    EXPECT_EQ(exercise(testmkv::file({videoTrack()}, {body}), &why), Result::TooLarge);
    EXPECT_NE(why.find("no Cues"), std::string::npos) << why;
}
