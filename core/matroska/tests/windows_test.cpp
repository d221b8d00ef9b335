// Windows of decoding time: consecutive windows carry every frame exactly once, a frame has
// the same times in every window that holds it, windows cut at keyFrameTimes() start on
// their key frame, a window reads only the clusters that can hold it, and several threads
// read one file at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <thread>

#include "core/matroska/tests/MatroskaTestSupport.h"

using namespace matroska;

namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kSecond = 1000000000;

const char* const kFixtures[] = {
    "mkv_h264_aac.mkv",   "mkv_bframes_ac3_srt.mkv", "mkv_hevc_eac3_two_languages.mkv",
    "webm_vp9_opus.webm", "mkv_no_cues.mkv",         "mkv_long_gop.mkv",
    "mkv_open_gop.mkv",   "mkv_laced_aac.mkv",       "mkv_laced_ac3.mkv",
};

void expectSame(const Frame& a, const Frame& b) {
    EXPECT_EQ(a.pts, b.pts);
    EXPECT_EQ(a.dts, b.dts);
    EXPECT_EQ(a.duration, b.duration);
    EXPECT_EQ(a.offset, b.offset);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.key, b.key);
}

// Reads [cuts[i], cuts[i + 1]) for each i and returns the frames one after the other.
std::vector<Frame> readConsecutive(const File& file, uint32_t track,
                                   const std::vector<int64_t>& cuts) {
    std::vector<Frame> joined;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        std::vector<Frame> window;
        EXPECT_EQ(file.frames(track, cuts[i], cuts[i + 1], window), Result::Ok);
        if (cuts[i] != kMin && !window.empty() && file.track(track)->kind == Track::Kind::Video) {
            std::vector<int64_t> keys;
            EXPECT_EQ(file.keyFrameTimes(track, keys), Result::Ok);
            if (std::find(keys.begin(), keys.end(), cuts[i]) != keys.end()) {
                // A window cut at a key frame's decoding time starts with that key frame.
                EXPECT_TRUE(window.front().key);
                EXPECT_EQ(window.front().dts, cuts[i]);
            }
        }
        joined.insert(joined.end(), window.begin(), window.end());
    }
    return joined;
}

}  // namespace

TEST(MatroskaWindows, ConsecutiveWindowsCarryEveryFrameOnce) {
    for (const char* name : kFixtures) {
        const std::unique_ptr<File> file = mkvtest::openFile(mkvtest::fixture(name));
        ASSERT_TRUE(file) << name;
        for (const Track& track : file->tracks()) {
            SCOPED_TRACE(std::string(name) + " track " + std::to_string(track.number));
            const std::vector<Frame> all = mkvtest::allFrames(*file, track.number);
            ASSERT_FALSE(all.empty());
            // Cut at every key frame (as segments are), and every 0.3 s, and at frame times.
            std::vector<std::vector<int64_t>> plans;
            std::vector<int64_t> keys;
            if (file->keyFrameTimes(track.number, keys) == Result::Ok) {
                std::vector<int64_t> cuts = {kMin};
                cuts.insert(cuts.end(), keys.begin(), keys.end());
                cuts.push_back(kMax);
                plans.push_back(cuts);
            }
            std::vector<int64_t> even = {kMin};
            for (int64_t t = -kSecond; t < file->durationNs() + kSecond; t += 3 * kSecond / 10) {
                even.push_back(t);
            }
            even.push_back(kMax);
            plans.push_back(even);
            std::vector<int64_t> onFrames = {kMin};
            for (size_t i = 1; i < all.size(); i += 7) {
                onFrames.push_back(all[i].dts);
            }
            onFrames.erase(std::unique(onFrames.begin(), onFrames.end()), onFrames.end());
            onFrames.push_back(kMax);
            plans.push_back(onFrames);
            for (const std::vector<int64_t>& cuts : plans) {
                const std::vector<Frame> joined = readConsecutive(*file, track.number, cuts);
                ASSERT_EQ(joined.size(), all.size());
                for (size_t i = 0; i < all.size(); ++i) {
                    expectSame(joined[i], all[i]);
                }
            }
        }
    }
}

// Windows of random places and lengths: every frame they give is the frame the whole track
// gives at that place, and they give exactly the frames whose dts lies inside.
TEST(MatroskaWindows, AFrameHasTheSameTimesInEveryWindow) {
    std::mt19937_64 random(20240611);
    for (const char* name : kFixtures) {
        const std::unique_ptr<File> file = mkvtest::openFile(mkvtest::fixture(name));
        ASSERT_TRUE(file) << name;
        for (const Track& track : file->tracks()) {
            SCOPED_TRACE(std::string(name) + " track " + std::to_string(track.number));
            const std::vector<Frame> all = mkvtest::allFrames(*file, track.number);
            for (int round = 0; round < 40; ++round) {
                const int64_t start =
                    static_cast<int64_t>(random() %
                                         static_cast<uint64_t>(file->durationNs() + kSecond)) -
                    kSecond / 2;
                const int64_t end = start + 1 + static_cast<int64_t>(random() % (2 * kSecond));
                std::vector<Frame> window;
                ASSERT_EQ(file->frames(track.number, start, end, window), Result::Ok);
                std::vector<Frame> expected;
                std::copy_if(all.begin(), all.end(), std::back_inserter(expected),
                             [&](const Frame& f) { return f.dts >= start && f.dts < end; });
                ASSERT_EQ(window.size(), expected.size()) << start << " " << end;
                for (size_t i = 0; i < window.size(); ++i) {
                    expectSame(window[i], expected[i]);
                }
            }
        }
    }
}

TEST(MatroskaWindows, EmptyOrUnknownAsksAreRefused) {
    const std::unique_ptr<File> file = mkvtest::openFile(mkvtest::fixture("mkv_h264_aac.mkv"));
    ASSERT_TRUE(file);
    std::vector<Frame> frames = {Frame()};
    EXPECT_EQ(file->frames(1, 5, 5, frames), Result::BadParam);
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(file->frames(0, 0, 1, frames), Result::BadParam);
    EXPECT_EQ(file->frames(3, 0, 1, frames), Result::BadParam);
    std::vector<int64_t> keys;
    EXPECT_EQ(file->keyFrameTimes(2, keys), Result::BadParam);  // audio
    EXPECT_EQ(file->keyFrameTimes(9, keys), Result::BadParam);
    EXPECT_EQ(file->track(0), nullptr);
    EXPECT_EQ(file->track(3), nullptr);
    // Past the end: nothing, and no error.
    EXPECT_EQ(file->frames(1, 100 * kSecond, 106 * kSecond, frames), Result::Ok);
    EXPECT_TRUE(frames.empty());
}

namespace {

// Counts the bytes read through it; the file is in memory the test keeps.
class CountingSource : public DataSource {
public:
    explicit CountingSource(const mkvtest::Bytes& bytes)
        : mInner(DataSource::fromMemory(bytes.data(), bytes.size())) {}
    uint64_t size() const override { return mInner->size(); }
    bool readAt(uint64_t offset, void* out, size_t size) const override {
        bytes += size;
        return mInner->readAt(offset, out, size);
    }
    mutable std::atomic<uint64_t> bytes{0};

private:
    std::unique_ptr<DataSource> mInner;
};

}  // namespace

// Opening reads the head, the Cues and the first two groups of pictures (to learn the
// reorder delay), not the file; a window of 5 s of a 20 s file reads the clusters of those
// 5 s (and the next key frame's).
TEST(MatroskaWindows, ReadsOnlyTheClustersAWindowNeeds) {
    const mkvtest::Bytes bytes = mkvtest::readFile(mkvtest::fixture("mkv_long_gop.mkv"));
    auto source = std::make_unique<CountingSource>(bytes);
    const CountingSource* counter = source.get();  // owned by the file
    std::unique_ptr<File> file;
    ASSERT_EQ(File::open(std::move(source), file), Result::Ok);
    std::vector<int64_t> keys;
    ASSERT_EQ(file->keyFrameTimes(1, keys), Result::Ok);
    ASSERT_EQ(keys.size(), 4U);
    std::vector<Frame> third;
    ASSERT_EQ(file->frames(1, keys[2], keys[2] + 1, third), Result::Ok);
    ASSERT_EQ(third.size(), 1U);
    // Up to the third key frame, and a read buffer each for the head and the Cues.
    EXPECT_LT(counter->bytes.load(), third[0].offset + 3 * 64 * 1024);
    for (uint32_t track : {1u, 2u}) {
        const uint64_t before = counter->bytes.load();
        std::vector<Frame> window;
        ASSERT_EQ(file->frames(track, keys[1], keys[2], window), Result::Ok);
        EXPECT_FALSE(window.empty());
        EXPECT_LT(counter->bytes.load() - before, bytes.size() / 2) << track;
    }
}

TEST(MatroskaWindows, ManyThreadsReadOneFile) {
    const std::unique_ptr<File> file = mkvtest::openFile(mkvtest::fixture("mkv_long_gop.mkv"));
    ASSERT_TRUE(file);
    const std::vector<Frame> video = mkvtest::allFrames(*file, 1);
    const std::vector<Frame> audio = mkvtest::allFrames(*file, 2);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                const uint32_t track = 1 + static_cast<uint32_t>((t + round) % 2);
                const std::vector<Frame> again = mkvtest::allFrames(*file, track);
                const std::vector<Frame>& expected = track == 1 ? video : audio;
                if (again.size() != expected.size() ||
                    !std::equal(again.begin(), again.end(), expected.begin(),
                                [](const Frame& a, const Frame& b) {
                                    return a.dts == b.dts && a.offset == b.offset;
                                })) {
                    ++mismatches;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}
