// Channel creation, routing and retirement, with the housekeeping passes driven by hand on
// a clock that the test advances.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <malloc.h>

#include "core/foundation/databuffer.h"
#include "core/foundation/refobj.h"
#include "core/isomedia/IsoFile.h"

#include "core/http/http_exceptions.h"
#include "mediaserver/common/tests/FakeHttpRequest.h"
#include "mediaserver/vod/ZOVVODChannel.h"
#include "mediaserver/vod/ZOVVODManager.h"
#include "mediaserver/vod/tests/HlsTestSupport.h"
#include "mediaserver/vod/tests/ReliabilitySupport.h"
#include "mediaserver/vod/tests/SanitizerBuild.h"
#include "util/md5.h"

namespace {

using Clock = ZOVVODManager::Clock;
using std::chrono::seconds;

class ManagerTest : public ::testing::Test {
protected:
    ManagerTest() {
        ZOVVODManager::Settings settings;
        settings.now = [this] { return mNow; };
        mManager = std::make_unique<ZOVVODManager>(settings);
    }

    void advance(seconds by) { mNow += by; }

    // One housekeeping pass every 10 s of the hand-driven clock, for the given time.
    void runPassesFor(seconds span) {
        for (seconds done(0); done < span; done += seconds(10)) {
            advance(seconds(10));
            mManager->runHousekeepingPass();
        }
    }

    // The status a request for path gets (404 answers are either set or thrown).
    int request(const std::string& path, std::string* body = nullptr) {
        auto req = std::make_shared<FakeHttpRequest>(Network::IHttpRequest::GET, path);
        answer(*req, [&](const ZOVRoute& route) {
            return mManager->requestContent(*req, route.vod, route.contentType);
        });
        if (body != nullptr) {
            *body = req->responseBody;
        }
        return req->responseCode;
    }

    std::string create(const std::string& path, const std::string& host = "h:1") {
        const DataBuffer json = mManager->createChannel(host, path);
        return std::string(json.data(), json.size());
    }

    Clock::time_point mNow = Clock::time_point(seconds(1000000));
    std::unique_ptr<ZOVVODManager> mManager;
};

TEST_F(ManagerTest, SamePathOneChannelWithMd5Identifier) {
    const std::string path = hlstest::fixture("bframes.mp4");
    const std::string id = md5(path);
    ASSERT_EQ(id.size(), 32u);
    const std::string expected = "{\"data\":[{\"protocol\":\"hls\",\"uri\":\"http://h:1/media/vod/" +
                                 id + "/playlist.m3u8\"}]}";
    EXPECT_EQ(create(path), expected);
    EXPECT_EQ(create(path), expected);
    EXPECT_EQ(mManager->liveChannelCount(), 1u);
    const std::string other = create(hlstest::fixture("nobframes.mp4"));
    EXPECT_NE(other, expected);
    EXPECT_EQ(mManager->liveChannelCount(), 2u);
    EXPECT_EQ(create(path, ""), "{\"data\":[{\"protocol\":\"hls\",\"uri\":\"http:///media/vod/" +
                                     id + "/playlist.m3u8\"}]}");
}

TEST_F(ManagerTest, RoutingAndNotFound) {
    const std::string path = hlstest::fixture("bframes.mp4");
    create(path);
    const std::string id = md5(path);
    std::string body;
    EXPECT_EQ(request("/media/vod/" + id + "/playlist.m3u8", &body), 200);
    EXPECT_NE(body.find("#EXTM3U"), std::string::npos);
    EXPECT_EQ(request("/media/vod/" + id + "/0.ts", &body), 200);
    EXPECT_EQ(request("/media/vod"), 404);
    EXPECT_EQ(request("/media/vod/0123456789abcdef0123456789abcdef/playlist.m3u8"), 404);
}

TEST_F(ManagerTest, UnplayableFileAnswersEmptyAndNotFound) {
    for (const char* name : {"missing.mp4", "random.mp4"}) {
        const std::string path = hlstest::fixture(name);
        EXPECT_EQ(create(path), "");
        std::string body = "x";
        EXPECT_EQ(request("/media/vod/" + md5(path) + "/playlist.m3u8", &body), 200);
        EXPECT_EQ(body, "");
        EXPECT_EQ(request("/media/vod/" + md5(path) + "/0.ts"), 404);
    }
}

TEST_F(ManagerTest, IdleChannelRetiresInFirstPassAfterSixtySeconds) {
    const std::string path = hlstest::fixture("bframes.mp4");
    create(path);
    runPassesFor(seconds(60));  // idle exactly 60 s at the sixth pass: not more than 60
    EXPECT_EQ(mManager->liveChannelCount(), 1u);
    runPassesFor(seconds(10));
    EXPECT_EQ(mManager->liveChannelCount(), 0u);
    EXPECT_EQ(mManager->retiredChannelCount(), 1u);
}

TEST_F(ManagerTest, ChannelAskedForEveryThirtySecondsNeverRetires) {
    const std::string path = hlstest::fixture("bframes.mp4");
    create(path);
    for (int round = 0; round < 10; ++round) {
        runPassesFor(seconds(30));
        EXPECT_EQ(request("/media/vod/" + md5(path) + "/playlist.m3u8"), 200);
    }
    EXPECT_EQ(mManager->liveChannelCount(), 1u);
    EXPECT_EQ(mManager->retiredChannelCount(), 0u);
}

TEST_F(ManagerTest, RetiredChannelComesBackWithSameIdentifier) {
    const std::string path = hlstest::fixture("bframes.mp4");
    const std::string uris = create(path);
    runPassesFor(seconds(70));
    ASSERT_EQ(mManager->liveChannelCount(), 0u);
    std::string body;
    EXPECT_EQ(request("/media/vod/" + md5(path) + "/playlist.m3u8", &body), 200);
    EXPECT_NE(body.find("0.ts"), std::string::npos);
    EXPECT_EQ(mManager->liveChannelCount(), 1u);
    EXPECT_EQ(mManager->retiredChannelCount(), 0u);
    EXPECT_EQ(create(path), uris);
}

// 102 channels retire one after the other; the 102nd retirement forgets the one retired
// first, so 101 stay remembered and the forgotten one answers 404.
TEST_F(ManagerTest, RememberAtMost101RetiredChannels) {
    std::vector<std::string> ids;
    for (int i = 0; i < 102; ++i) {
        const std::string path = "/nowhere/file" + std::to_string(i) + ".mp4";
        create(path);
        ids.push_back(md5(path));
        advance(seconds(61));
        mManager->runHousekeepingPass();
        EXPECT_EQ(mManager->liveChannelCount(), 0u);
        EXPECT_EQ(mManager->retiredChannelCount(), std::min<size_t>(i + 1, 101)) << i;
    }
    std::string path;
    EXPECT_FALSE(mManager->isChannelAtInActive(ids[0], path));
    EXPECT_TRUE(mManager->isChannelAtInActive(ids[1], path));
    EXPECT_TRUE(mManager->isChannelAtInActive(ids[101], path));
    EXPECT_EQ(request("/media/vod/" + ids[0] + "/playlist.m3u8"), 404);
}

TEST(ManagerWorker, StopEndsTheSleepingWorkerWithinOnePass) {
    ZOVVODManager manager;  // the product's 10-second period
    ASSERT_TRUE(manager.start());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto before = std::chrono::steady_clock::now();
    manager.stop();
    // Returning at all is the point; a worker that ignored the stop would hold us 10 s.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

TEST(ManagerWorker, WorkerRetiresOnItsOwn) {
    ZOVVODManager::Settings settings;
    settings.period = std::chrono::milliseconds(5);
    settings.idleLimitSeconds = 0.05;
    ZOVVODManager manager(settings);
    manager.createChannel("h", hlstest::fixture("bframes.mp4"));
    ASSERT_TRUE(manager.start());
    for (int i = 0; i < 400 && manager.liveChannelCount() != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(manager.liveChannelCount(), 0u);
    EXPECT_EQ(manager.retiredChannelCount(), 1u);
}

}  // namespace

namespace {

size_t liveHeapBytes() { return mallinfo2().uordblks; }

// Plays every segment of the file through the manager.
// Asks for every segment of the file through the manager; returns the bytes sent, which are
// counted, not kept.
size_t play(ZOVVODManager& manager, const std::string& path) {
    manager.createChannel("h", path);
    const std::string id = md5(path);
    size_t bytes = 0;
    for (int i = 0; i < 20; ++i) {
        auto req = std::make_shared<FakeHttpRequest>(Network::IHttpRequest::GET,
                                                     "/media/vod/" + id + "/" + std::to_string(i) + ".ts");
        req->keepBody = false;
        answer(*req, [&](const ZOVRoute& route) {
            return manager.requestContent(*req, route.vod, route.contentType);
        });
        if (req->responseCode != 200) {
            break;  // past the last segment
        }
        bytes += req->bodyBytes;
    }
    return bytes;
}

// Plays every segment of the file through the manager, then lets the channel retire.
void playAndRetire(ZOVVODManager& manager, Clock::time_point& now, const std::string& path) {
    (void)play(manager, path);
    now += seconds(61);
    manager.runHousekeepingPass();
    ASSERT_EQ(manager.liveChannelCount(), 0u);
}

TEST(ManagerMemory, ServingEverySegmentLeavesNothingOnceTheChannelRetires) {
    Clock::time_point now = Clock::time_point(seconds(1000000));
    ZOVVODManager::Settings settings;
    settings.now = [&now] { return now; };
    ZOVVODManager manager(settings);
    const std::string path = hlstest::fixture("long.mp4");

    playAndRetire(manager, now, path);  // warms the allocator and the muxer's buffer reuse
    const size_t heap = liveHeapBytes();
    const int32_t blocks = DataBuffer::globalRefCount();
    const int32_t references = RefObj::globalRefCount();
    for (int round = 0; round < 3; ++round) {
        playAndRetire(manager, now, path);
    }
    EXPECT_EQ(DataBuffer::globalRefCount(), blocks);
    EXPECT_EQ(RefObj::globalRefCount(), references);
#ifndef ZOV_TEST_ASAN
    // Only the remembered retired entry and allocator bookkeeping may differ.
    EXPECT_LT(liveHeapBytes(), heap + 64 * 1024) << "live heap grew from " << heap;
#else
    (void)heap;
#endif
}

// A segment is muxed a piece at a time as it is sent: serving a file whose one segment is some
// 27 MB leaves the server a few pieces and one read window larger, not a segment's size.
TEST(ManagerMemory, ASegmentIsHeldAPieceAtATimeNotWhole) {
#ifdef ZOV_TEST_ASAN
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
#endif
    Clock::time_point now = Clock::time_point(seconds(1000000));
    ZOVVODManager::Settings settings;
    settings.now = [&now] { return now; };
    ZOVVODManager manager(settings);
    const std::string path = hlstest::fixture("big.mp4");  // one segment of some 27 MB

    playAndRetire(manager, now, path);
    const long idle = reltest::residentKiB();
    const size_t bytes = play(manager, path);
    ASSERT_GT(bytes, 20u << 20) << "the segment is too small to tell";
    EXPECT_LT(reltest::residentKiB(), idle + 8 * 1024) << "idle " << idle << " KiB";
}

}  // namespace
