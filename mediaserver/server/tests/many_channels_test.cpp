// 150 files opened one after another on a server whose channels retire after a shortened
// idle time: each channel closes its file when it retires, the 101 retired last are
// remembered and come back on their next request, the older ones are forgotten, and the
// process ends with the descriptors it started with.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "mediaserver/server/tests/ServerFixture.h"
#include "mediaserver/vod/tests/HlsTestSupport.h"
#include "mediaserver/vod/tests/ReliabilitySupport.h"
#include "util/md5.h"

namespace {

using std::chrono::milliseconds;

constexpr int kFiles = 150;
constexpr int kRemembered = 101;
const milliseconds kPeriod(20);
const char* const kSources[] = {"short.mp4", "bframes.mp4", "nobframes.mp4"};

class ManyChannels : public ZovTest::MediaServerFixture {
protected:
    void configure(ZOVMediaServer& server) override {
        ZOVVODManager::Settings settings;
        settings.period = kPeriod;
        settings.idleLimitSeconds = 0.4;
        // Every channel may be live at once: what is under test is retiring, not the cap.
        settings.maxLiveChannels = kFiles;
        server.setVODSettings(settings);
        server.setSharedFolders(ZovTest::sharing({reltest::MediaFolder::base()}));
    }

    // Waits until no channel holds a file of the folder open.
    bool allRetired(const reltest::MediaFolder& media) {
        for (int i = 0; i < 400; ++i) {
            if (reltest::descriptorsUnder(media.path()) == 0) {
                std::this_thread::sleep_for(kPeriod * 3);
                return true;
            }
            std::this_thread::sleep_for(milliseconds(25));
        }
        return false;
    }
};

TEST_F(ManyChannels, RetireRememberPruneAndComeBackWithoutLeaks) {
    reltest::MediaFolder media;
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "m%03d.mp4", i);
        paths.push_back(media.add(kSources[i % 3], name));
    }
    reltest::HttpConnection http(mHttpPort);
    ASSERT_EQ(http.request("GET", "/web").status, 200);
    const int descriptorsBefore = ZovTest::countOpenFiles();

    // First segments of each source, checked against the oracle once.
    std::vector<std::string> firstSegment(3);
    int mostOpen = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string id = md5(paths[i]);
        const auto info = http.request("POST", "/media/getMediaInfo", reltest::pathBody(paths[i]));
        ASSERT_EQ(info.status, 200);
        ASSERT_NE(info.body.find("/media/vod/" + id + "/playlist.m3u8"), std::string::npos);
        const auto segment = http.request("GET", "/media/vod/" + id + "/0.ts");
        ASSERT_EQ(segment.status, 200) << i;
        std::string& reference = firstSegment[i % 3];
        if (reference.empty()) {
            EXPECT_EQ(hlstest::compareSegment(
                          segment.body,
                          hlstest::expectedSegment(paths[i], 0)),
                      "");
            reference = segment.body;
        }
        EXPECT_EQ(segment.body, reference) << i;
        mostOpen = std::max(mostOpen, reltest::descriptorsUnder(media.path()));
        // Consecutive files retire in different housekeeping passes, in the order opened.
        std::this_thread::sleep_for(kPeriod * 2);
    }
    ASSERT_TRUE(allRetired(media));

    // The oldest are forgotten; the 101 retired last come back with their first segment.
    const int forgotten = kFiles - kRemembered;
    for (int i = 0; i < kFiles; ++i) {
        const std::string id = md5(paths[i]);
        const auto playlist = http.request("GET", "/media/vod/" + id + "/playlist.m3u8");
        if (i < forgotten) {
            EXPECT_EQ(playlist.status, 404) << i;
            continue;
        }
        EXPECT_EQ(playlist.status, 200) << i;
        EXPECT_NE(playlist.body.find("#EXT-X-ENDLIST"), std::string::npos) << i;
        if (i % 10 == 0) {
            EXPECT_EQ(http.request("GET", "/media/vod/" + id + "/0.ts").body, firstSegment[i % 3])
                << i;
        }
        mostOpen = std::max(mostOpen, reltest::descriptorsUnder(media.path()));
    }
    // A forgotten channel comes back only through getMediaInfo.
    const std::string first = md5(paths[0]);
    ASSERT_EQ(http.request("POST", "/media/getMediaInfo", reltest::pathBody(paths[0])).status, 200);
    EXPECT_EQ(http.request("GET", "/media/vod/" + first + "/0.ts").body, firstSegment[0]);

    ASSERT_TRUE(allRetired(media));
    EXPECT_EQ(ZovTest::countOpenFiles(), descriptorsBefore);
    std::printf("many channels: %d files, at most %d open at once; descriptors %d before, %d after\n",
                kFiles, mostOpen, descriptorsBefore, ZovTest::countOpenFiles());
}

}  // namespace
