// Faults under a running server: media files that change under a live channel, clients that
// leave mid-reply or go silent mid-request, a discovery port that is taken. Each is answered
// as the server defines it, and the other clients go on being served.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/mpegts/tests/TsChecker.h"
#include "mediaserver/discovery/tests/UdpClient.h"
#include "mediaserver/server/tests/ServerFixture.h"
#include "mediaserver/vod/tests/HlsTestSupport.h"
#include "mediaserver/vod/tests/ReliabilitySupport.h"
#include "util/md5.h"

namespace {

using std::chrono::milliseconds;


int connectTo(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Empty when the segment is well formed and every sample it carries is one of the window's
// (a read that failed part-way leaves some out); otherwise what is wrong.
std::string partOfWindow(const std::string& segment, const std::vector<hlstest::SourceSample>& window) {
    const tscheck::Report report =
        tscheck::checkTs(reinterpret_cast<const uint8_t*>(segment.data()), segment.size());
    if (!report.ok()) {
        return report.text();
    }
    std::set<std::pair<bool, uint64_t>> expected;  // (audio, 90 kHz decoding time)
    for (const auto& s : window) {
        expected.insert({s.audio, static_cast<uint64_t>((s.dtsUs * 9 + 50) / 100)});
    }
    for (const tscheck::Pes& pes : report.pes) {
        if (pes.pid != 0x101 && pes.pid != 0x102) {
            continue;
        }
        const uint64_t dts = pes.hasDts ? pes.dts : pes.pts;
        if (expected.count({pes.pid == 0x101, dts}) == 0) {
            return "sample at " + std::to_string(dts) + " on PID " + std::to_string(pes.pid) +
                   " is not in the window";
        }
    }
    return std::string();
}

class Faults : public ZovTest::MediaServerFixture {
protected:
    void configure(ZOVMediaServer& server) override {
        ZOVVODManager::Settings settings;
        settings.period = milliseconds(50);
        settings.idleLimitSeconds = 0.3;
        server.setVODSettings(settings);
        server.setSharedFolders(
            ZovTest::sharing({reltest::MediaFolder::base(), hlstest::fixture("")}));
    }

    // Opens the file as a channel; returns its identifier.
    std::string open(const std::string& path) {
        EXPECT_EQ(mHttp().request("POST", "/media/getMediaInfo", reltest::pathBody(path)).status, 200);
        return md5(path);
    }

    ZovTest::HttpReply segment(const std::string& id, int index) {
        return mHttp().request("GET", "/media/vod/" + id + "/" + std::to_string(index) + ".ts");
    }

    // Another file plays its first segment exactly: the server still serves the others.
    void expectOthersServed() {
        const std::string path = hlstest::fixture("bframes.mp4");
        reltest::HttpConnection other(mHttpPort);
        ASSERT_EQ(other.request("POST", "/media/getMediaInfo", reltest::pathBody(path)).status, 200);
        const auto reply = other.request("GET", "/media/vod/" + md5(path) + "/0.ts");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(hlstest::compareSegment(
                      reply.body, hlstest::expectedSegment(path, 0)),
                  "");
    }

    // Waits until the server holds no file of the folder open (every channel retired).
    void waitForRetirement() {
        for (int i = 0; i < 200 && reltest::descriptorsUnder(mMedia.path()) != 0; ++i) {
            std::this_thread::sleep_for(milliseconds(25));
        }
        ASSERT_EQ(reltest::descriptorsUnder(mMedia.path()), 0);
        std::this_thread::sleep_for(milliseconds(100));
    }

    void SetUp() override {
        MediaServerFixture::SetUp();
        mConnection = std::make_unique<reltest::HttpConnection>(mHttpPort);
    }

    reltest::MediaFolder mMedia;
    std::unique_ptr<reltest::HttpConnection> mConnection;
    reltest::HttpConnection& mHttp() { return *mConnection; }
};

// The live channel keeps its file open: a deleted or unreadable file still plays, since the
// open descriptor still reaches the bytes. A truncated one answers each segment with the
// samples that could still be read, or 404 when none could. Once the channel has retired,
// the file is opened again and answers as any file that cannot be opened (or, when the process
// may still read it, plays again).
TEST_F(Faults, MediaFileChangedUnderALiveChannel) {
    struct Case {
        const char* name;
        void (*fault)(const std::string& path);
        bool stillPlays;
    } cases[] = {
        {"deleted", [](const std::string& p) { ASSERT_EQ(unlink(p.c_str()), 0); }, true},
        {"unreadable", [](const std::string& p) { ASSERT_EQ(chmod(p.c_str(), 0), 0); }, true},
        {"truncated to half",
         [](const std::string& p) {
             struct stat info {};
             ASSERT_EQ(stat(p.c_str(), &info), 0);
             ASSERT_EQ(truncate(p.c_str(), info.st_size / 2), 0);
         },
         false},
        {"truncated to nothing", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 0), 0); },
         false},
    };
    const auto all = hlstest::probeSource(hlstest::fixture("long.mp4"));
    const auto cuts = hlstest::expectedCuts(all, hlstest::movieEndUs(hlstest::fixture("long.mp4")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = mMedia.copy("long.mp4", std::string(c.name) + ".mp4");
        const std::string id = open(path);
        const auto first = segment(id, 0);
        ASSERT_EQ(first.status, 200);
        c.fault(path);
        // In order, a repeat, a jump back: reading on, seeking, reading again.
        for (int index : {1, 2, 3, 3, 0, 2}) {
            const auto reply = segment(id, index);
            const auto want = hlstest::segmentSamples(all, cuts, static_cast<size_t>(index));
            if (c.stillPlays) {
                EXPECT_EQ(reply.status, 200) << index;
                EXPECT_EQ(hlstest::compareSegment(reply.body, want), "") << index;
            } else {
                EXPECT_TRUE(reply.status == 200 || reply.status == 404) << reply.status;
                if (reply.status == 200) {
                    EXPECT_EQ(partOfWindow(reply.body, want), "") << index;
                }
            }
        }
        expectOthersServed();
        waitForRetirement();
        const bool readable = access(path.c_str(), R_OK) == 0;
        // Re-created from the remembered path: the playlist and a segment.
        const auto playlist = mHttp().request("GET", "/media/vod/" + id + "/playlist.m3u8");
        EXPECT_EQ(playlist.status, 200);
        const auto again = segment(id, 0);
        if (readable && c.stillPlays) {
            EXPECT_NE(playlist.body.find("#EXTM3U"), std::string::npos);
            EXPECT_EQ(again.body, first.body);
        } else {  // gone, unreadable, or cut (its movie box is at the end)
            EXPECT_EQ(playlist.body, "");
            EXPECT_EQ(again.status, 404);
        }
        EXPECT_EQ(mHttp().request("POST", "/media/getMediaInfo", reltest::pathBody(path)).status, 200);
        expectOthersServed();
    }
}

// A client that takes a few bytes of a large segment and closes; another that sends half a
// request and goes silent; neither keeps the others from being served, and the descriptors
// of their connections are released once they are gone.
TEST_F(Faults, ClientsLeavingMidReplyOrGoingSilent) {
    const std::string path = hlstest::fixture("big.mp4");
    const std::string id = open(path);
    ASSERT_EQ(segment(id, 0).status, 200);
    const int sockets = reltest::descriptorsTo("socket:");

    for (int round = 0; round < 5; ++round) {
        const int fd = connectTo(mHttpPort);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(
            sendAll(fd, "GET /media/vod/" + id + "/0.ts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        char some[4096];
        ASSERT_GT(recv(fd, some, sizeof(some), 0), 0);
        close(fd);
    }
    std::vector<int> silent;
    const char* halves[] = {
        "GET /system/getSys", "GET /system/getSystemInfo HTTP/1.1\r\nHost: 127.0.0.1",
        "POST /media/getMediaInfo HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"pa"};
    for (int i = 0; i < 12; ++i) {
        const int fd = connectTo(mHttpPort);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, halves[i % 3]));
        silent.push_back(fd);
    }
    for (int i = 0; i < 8; ++i) {
        reltest::HttpConnection other(mHttpPort);
        EXPECT_EQ(other.request("GET", "/system/getSystemInfo").status, 200);
    }
    expectOthersServed();
    const auto whole = segment(id, 0);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(hlstest::compareSegment(whole.body, hlstest::expectedSegment(path, 0)),
              "");
    for (int fd : silent) {
        close(fd);
    }
    int now = reltest::descriptorsTo("socket:");
    for (int i = 0; i < 100 && now != sockets; ++i) {
        std::this_thread::sleep_for(milliseconds(50));
        now = reltest::descriptorsTo("socket:");
    }
    EXPECT_EQ(now, sockets);
}

// Another socket already holds the discovery port: discovery stays silent, HTTP serves.
TEST(FaultsOnStart, DiscoveryPortTakenHttpServes) {
    const uint16_t udp = ZovTest::pickFreePort(SOCK_DGRAM);
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(udp);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
    const uint16_t port = ZovTest::pickFreePort(SOCK_STREAM);
    {
        ZOVMediaServer server;
        server.setListeningPort(port);
        server.setBroadcastPort(udp);
        server.start();
        reltest::HttpConnection http(port);
        EXPECT_EQ(http.request("GET", "/system/getSystemInfo").status, 200);
        ZovTest::UdpClient client;
        EXPECT_FALSE(client.ask(udp, "hello", 300).has_value());
        EXPECT_EQ(http.request("GET", "/web").status, 200);
    }
    close(holder);
}

}  // namespace
