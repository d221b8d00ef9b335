// The server core: routes, every reply's headers, requests that wait on a disk beside those
// that do not, the request log, start/stop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <dirent.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/foundation/tests/logcapture.h"
#include "core/http/http_server.h"
#include "mediaserver/discovery/tests/UdpClient.h"
#include "mediaserver/server/tests/ServerFixture.h"
#include "mediaserver/vod/tests/HlsTestSupport.h"
#include "mediaserver/vod/tests/ReliabilitySupport.h"
#include "util/md5.h"

namespace {

using Network::IHttpRequest;
using Network::IHttpRequestPtr;
using ZovTest::curl;
using ZovTest::header;
using ZovTest::MediaServerFixture;

// The requests below name the server "H" (a name it is told to answer to).
class MediaServerTest : public MediaServerFixture {
protected:
    void configure(ZOVMediaServer& server) override { server.setAllowedHosts({"h"}); }
};

const char kInternalError[] =
    "HTTP/1.1 500 <html><body><hr/><center><h1>500. Internal error.</center><hr/></h1></body>"
    "</html>";
const char kJson[] = "application/json;charset=UTF-8";

TEST_F(MediaServerTest, RoutesRowByRow) {
    const std::string validBody = "{\"path\":\"/nonexistent/zov.mp4\"}";
    const struct {
        std::vector<std::string> args;  // curl arguments before the URL
        const char* path;
        const std::string* body;
        int status;
        const char* contentType;  // nullptr: no such header
        bool emptyBody;
    } rows[] = {
        {{}, "/system/getSystemInfo", nullptr, 200, kJson, false},
        {{"-X", "PUT"}, "/system/getSystemInfo", nullptr, 200, kJson, false},
        {{}, "//system///getSystemInfo", nullptr, 200, kJson, false},
        {{}, "/system/getDirectoryContent", &validBody, 200, kJson, true},
        {{}, "/media/getMediaInfo", &validBody, 200, kJson, true},
        {{}, "/media/getMediaInfo/extra", &validBody, 200, kJson, true},
        {{}, "/media/vod/abc/playlist.m3u8", nullptr, 404, nullptr, true},  // no such channel
        {{}, "/media/live/anything", nullptr, 200, nullptr, true},
        {{}, "/web", nullptr, 200, "text/html; charset=utf-8", false},
        {{}, "/web/x", nullptr, 200, nullptr, true},
        {{"-X", "OPTIONS"}, "/system/getSystemInfo", nullptr, 200, nullptr, true},
        {{"-X", "OPTIONS"}, "/nowhere", nullptr, 200, nullptr, true},
        {{}, "/", nullptr, 404, nullptr, true},
        {{}, "/other", nullptr, 404, nullptr, true},
        {{}, "/System/getSystemInfo", nullptr, 404, nullptr, true},
        {{}, "/system", nullptr, 404, nullptr, true},
        {{}, "/system/", nullptr, 404, nullptr, true},
        {{}, "/system/other", nullptr, 404, nullptr, true},
        {{}, "/system/getDirectoryContent", nullptr, 404, nullptr, true},
        {{}, "/media", nullptr, 404, nullptr, true},
        {{}, "/media/other", nullptr, 404, nullptr, true},
        {{}, "/media/getMediaInfo", nullptr, 404, nullptr, true},
        {{}, "/Web", nullptr, 404, nullptr, true},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = row.args;
        args.push_back(at(row.path));
        const auto result = curl(args, row.body);
        const std::string what = (row.args.empty() ? "" : row.args[1] + " ") + row.path;
        EXPECT_EQ(result.exitCode, 0) << what;
        EXPECT_EQ(result.reply.status, row.status) << what;
        EXPECT_EQ(result.reply.statusLine, "HTTP/1.1 " + std::to_string(row.status) + " ") << what;
        EXPECT_EQ(header(result.reply, "server"), "quorlix") << what;
        EXPECT_EQ(result.reply.headers.count("content-type"), row.contentType ? 1u : 0u) << what;
        if (row.contentType != nullptr) {
            EXPECT_EQ(header(result.reply, "content-type"), row.contentType) << what;
        }
        EXPECT_EQ(result.reply.body.empty(), row.emptyBody) << what;
    }
}

// Whatever answers a request (a service, the disk workers, the HTTP layer's error pages and
// refusals), every header of the reply appears once, the server's name among them.
class EveryReply : public MediaServerFixture {
protected:
    void configure(ZOVMediaServer& server) override {
        server.setSharedFolders(ZovTest::sharing({hlstest::fixture("")}));
    }
};

TEST_F(EveryReply, CarriesEachHeaderOnce) {
    const std::string film = hlstest::fixture("long.mp4");
    const std::string open = "{\"path\":\"" + film + "\"}";
    const std::string folder = "{\"path\":\"" + hlstest::fixture("") + "\"}";
    const std::string details = "{\"paths\":[\"" + film + "\"]}";
    ASSERT_EQ(post("/media/getMediaInfo", open).reply.status, 200);
    const std::string vod = "/media/vod/" + md5(film) + "/";
    const auto playlist = get(vod + "playlist.m3u8");
    const std::string tag = header(playlist.reply, "etag");
    ASSERT_FALSE(tag.empty());
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string path;
        const std::string* body;
        int status;
    } rows[] = {
        {"system", {}, "/system/getSystemInfo", nullptr, 200},
        {"listing", {}, "/system/getDirectoryContent", &folder, 200},
        {"media info", {}, "/media/getMediaInfo", &open, 200},
        {"playlist", {}, vod + "playlist.m3u8", nullptr, 200},
        {"segment", {}, vod + "1.ts", nullptr, 200},
        {"web asset", {"-H", "Accept-Encoding: gzip"}, "/web/", nullptr, 200},
        {"details", {}, "/web/details", &details, 200},
        {"304", {"-H", "If-None-Match: " + tag}, vod + "playlist.m3u8", nullptr, 304},
        {"HEAD of a segment", {"-I"}, vod + "0.ts", nullptr, 200},
        {"HEAD of the page", {"-I"}, "/web", nullptr, 200},
        {"404", {}, "/nowhere", nullptr, 404},
        {"404 of the VOD layer", {}, vod + "99.ts", nullptr, 404},
        {"403", {"-H", "Host: elsewhere.example"}, "/system/getSystemInfo", nullptr, 403},
        {"500", {}, vod + "abc.ts", nullptr, 500},
        {"500 of a method", {"-X", "DELETE"}, "/web", nullptr, 500},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = row.args;
        args.push_back(at(row.path));
        const auto result = curl(args, row.body);
        EXPECT_EQ(result.reply.status, row.status) << row.what;
        EXPECT_EQ(header(result.reply, "server"), "quorlix") << row.what;
        std::map<std::string, int> seen;
        for (const auto& entry : result.reply.headers) {
            EXPECT_EQ(++seen[entry.first], 1) << row.what << ": " << entry.first;
        }
    }
}

// Every "not found" has one shape: 404 with an empty body, whoever answers it.
TEST_F(EveryReply, NotFoundHasOneShape) {
    const std::string film = hlstest::fixture("long.mp4");
    ASSERT_EQ(post("/media/getMediaInfo", "{\"path\":\"" + film + "\"}").reply.status, 200);
    const std::string vod = "/media/vod/" + md5(film) + "/";
    for (const std::string& path : {std::string("/nowhere"), std::string("/system/other"),
                                    std::string("/media/vod/abc/playlist.m3u8"), vod + "99.ts",
                                    vod + "-1.ts", vod + "notes.txt"}) {
        const auto result = get(path);
        EXPECT_EQ(result.reply.status, 404) << path;
        EXPECT_EQ(result.reply.body, "") << path;
        EXPECT_EQ(header(result.reply, "content-length"), "0") << path;
        EXPECT_EQ(result.reply.headers.count("content-type"), 0u) << path;
    }
}

// Work that waits on a disk holds up only the requests that need it. A folder whose reading
// waits, and a film whose opening waits, until the test lets them go; meanwhile other clients
// ask for the machine's facts, the page, a playlist and a segment of a film already open, and
// are answered before anything is let go (the slow requests are still waiting when they are).
namespace slow {

std::mutex gMutex;
std::condition_variable gChanged;
bool gReleased = false;
int gWaiting = 0;
std::atomic<bool> gEnabled{false};

void waitForRelease() {
    std::unique_lock<std::mutex> lock(gMutex);
    ++gWaiting;
    gChanged.notify_all();
    gChanged.wait_for(lock, std::chrono::seconds(60), [] { return gReleased; });
}

dirent* readEntry(DIR* folder) {
    if (gEnabled) {
        waitForRelease();
    }
    return readdir(folder);
}

// Opens a film named *slow* only once the test lets it go.
class Demuxer : public hlstest::CountingDemuxer {
public:
    Demuxer() : CountingDemuxer(nullptr) {}
    void setUri(std::string uri) override {
        mSlow = uri.find("slow") != std::string::npos;
        CountingDemuxer::setUri(std::move(uri));
    }
    ZOV_Result open() override {
        if (mSlow && gEnabled) {
            waitForRelease();
        }
        return CountingDemuxer::open();
    }

private:
    bool mSlow = false;
};

}  // namespace slow

class SlowDisk : public MediaServerFixture {
protected:
    void configure(ZOVMediaServer& server) override {
        mFilm = mMedia.copy("long.mp4", "film.mp4");
        mSlowFilm = mMedia.copy("bframes.mp4", "slow.mp4");
        server.setSharedFolders(ZovTest::sharing({mMedia.path()}));
        server.setFolderReader(&slow::readEntry);
        ZOVVODManager::Settings settings;
        settings.demuxerFactory = [] { return new slow::Demuxer(); };
        server.setVODSettings(settings);
    }
    void TearDown() override {
        release();
        MediaServerFixture::TearDown();
    }
    static void release() {
        std::lock_guard<std::mutex> lock(slow::gMutex);
        slow::gReleased = true;
        slow::gEnabled = false;
        slow::gChanged.notify_all();
    }

    reltest::MediaFolder mMedia;
    std::string mFilm;
    std::string mSlowFilm;
};

TEST_F(SlowDisk, OtherClientsAreAnsweredWhileAFolderAndAFilmWaitOnIt) {
    const std::string vod = "/media/vod/" + md5(mFilm) + "/";
    ASSERT_EQ(post("/media/getMediaInfo", "{\"path\":\"" + mFilm + "\"}").reply.status, 200);
    ASSERT_EQ(get(vod + "0.ts").reply.status, 200);

    {
        std::lock_guard<std::mutex> lock(slow::gMutex);
        slow::gReleased = false;
        slow::gWaiting = 0;
        slow::gEnabled = true;
    }
    const std::string folder = "{\"path\":\"" + mMedia.path() + "\"}";
    std::vector<std::future<ZovTest::CurlResult>> waiting;
    for (int i = 0; i < 2; ++i) {
        waiting.push_back(std::async(std::launch::async, [this, folder] {
            return post("/system/getDirectoryContent", folder);
        }));
    }
    waiting.push_back(std::async(std::launch::async, [this] {
        return post("/media/getMediaInfo", "{\"path\":\"" + mSlowFilm + "\"}");
    }));
    {
        std::unique_lock<std::mutex> lock(slow::gMutex);
        ASSERT_TRUE(slow::gChanged.wait_for(lock, std::chrono::seconds(30),
                                            [] { return slow::gWaiting == 3; }));
    }

    for (const std::string& path : {std::string("/system/getSystemInfo"), std::string("/web/"),
                                    vod + "playlist.m3u8", vod + "1.ts", vod + "0.ts"}) {
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(get(path).reply.status, 200) << path;
        }
    }
    for (auto& request : waiting) {
        EXPECT_EQ(request.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "a slow request ended before it was let go";
    }

    release();
    for (auto& request : waiting) {
        const auto result = request.get();
        EXPECT_EQ(result.reply.status, 200);
        EXPECT_FALSE(result.reply.body.empty());
    }
}

TEST_F(MediaServerTest, UnknownMethodsGetTheInternalErrorPage) {
    for (const char* method : {"DELETE", "PATCH", "TRACE"}) {
        const auto result = curl({"-X", method, at("/system/getSystemInfo")});
        EXPECT_EQ(result.reply.statusLine, kInternalError) << method;
    }
    const auto reply = ZovTest::parseReply(ZovTest::rawExchange(
        mHttpPort, "CONNECT /web HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(reply.statusLine, kInternalError);
    EXPECT_EQ(get("/web").reply.status, 200);
}

// Every completed request leaves one DEBUG line "<Host> - [<M>] - [ <path> ] - [ <body> ] -
// [<code> ]" in the log file of the working directory; a request that fails in the
// dispatch leaves none.
TEST_F(MediaServerTest, OneDebugLinePerCompletedRequest) {
    const std::string token =
        "t" + std::to_string(getpid()) + "x" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::string body = "{\"path\":\"/" + token + "\"}";
    const struct {
        std::vector<std::string> args;
        const std::string* body;
        std::string line;
    } requests[] = {
        {{at("/web/" + token)}, nullptr, "H - [GET] - [ /web/" + token + " ] - [  ] - [200 ]"},
        {{"-X", "OPTIONS", at("/o/" + token)},
         nullptr,
         "H - [OPTION] - [ /o/" + token + " ] - [  ] - [200 ]"},
        {{at("/nothing/" + token)},
         nullptr,
         "H - [GET] - [ /nothing/" + token + " ] - [  ] - [404 ]"},
        {{"-I", at("/system/x" + token)},
         nullptr,
         "H - [HEAD] - [ /system/x" + token + " ] - [  ] - [404 ]"},
        {{at("/system/getDirectoryContent")},
         &body,
         "H - [POST] - [ /system/getDirectoryContent ] - [ " + body + " ] - [200 ]"},
        {{"-X", "DELETE", at("/web/" + token)}, nullptr, ""},
    };
    for (const auto& request : requests) {
        std::vector<std::string> args = {"-H", "Host: H"};
        args.insert(args.end(), request.args.begin(), request.args.end());
        EXPECT_EQ(curl(args, request.body).exitCode, 0);
    }
    std::ifstream log("myeasylog.log");
    ASSERT_TRUE(log.good());
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) {
        if (line.find(token) != std::string::npos) {
            lines.push_back(line);
        }
    }
    ASSERT_EQ(lines.size(), 5u);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& expected = requests[i].line;
        EXPECT_NE(lines[i].find(" DEBUG [default] "), std::string::npos) << lines[i];
        ASSERT_GE(lines[i].size(), expected.size());
        EXPECT_EQ(lines[i].substr(lines[i].size() - expected.size()), expected);
    }
}

TEST_F(MediaServerTest, DiscoveryAnnouncesTheListeningPort) {
    ZovTest::UdpClient client;
    const auto reply = client.askUntilAnswered(mUdpPort, "hello");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, "{\"port\":\"" + std::to_string(mHttpPort) + "\",\"system\":\"linux\"}");
}

TEST(MediaServerLifecycle, StartAndStopManyTimes) {
    const int threads = ZovTest::countThreads();
    const int files = ZovTest::countOpenFiles();
    for (int round = 0; round < 5; ++round) {
        const uint16_t port = ZovTest::pickFreePort(SOCK_STREAM);
        ZOVMediaServer server;
        server.setListeningPort(port);
        server.setBroadcastPort(ZovTest::pickFreePort(SOCK_DGRAM));
        server.setServiceThreadCount(static_cast<unsigned short>(round + 1));
        server.start();
        // HTTP threads, discovery, the VOD housekeeping worker and the disk workers
        EXPECT_EQ(ZovTest::countThreads(),
                  threads + round + 3 + static_cast<int>(ZOVMediaServer::kDiskWorkers));
        EXPECT_EQ(curl({ZovTest::url(port, "/web")}).reply.status, 200);
        if (round % 2 == 0) {
            server.stop();
            EXPECT_EQ(ZovTest::countThreads(), threads + 1);  // the VOD housekeeping stays
            server.start();  // brings HTTP and discovery back
            EXPECT_EQ(curl({ZovTest::url(port, "/web")}).reply.status, 200);
        }
    }
    EXPECT_EQ(ZovTest::countThreads(), threads);
    EXPECT_EQ(ZovTest::countOpenFiles(), files);
}

TEST(MediaServerLifecycle, BusyPortIsReportedAndTheRestRuns) {
    const uint16_t port = ZovTest::pickFreePort(SOCK_STREAM);
    ZOVMediaServer first;
    first.setListeningPort(port);
    first.setBroadcastPort(ZovTest::pickFreePort(SOCK_DGRAM));
    first.start();
    const int threads = ZovTest::countThreads();

    ZOVMediaServer second;
    second.setListeningPort(port);
    second.setBroadcastPort(ZovTest::pickFreePort(SOCK_DGRAM));
    testsupport::LogCapture log;
    second.start();
    EXPECT_EQ(log.count("Failed to bind server socket."), 1u);
    // Discovery, VOD housekeeping and the disk workers only.
    EXPECT_EQ(ZovTest::countThreads(),
              threads + 2 + static_cast<int>(ZOVMediaServer::kDiskWorkers));
    EXPECT_EQ(curl({ZovTest::url(port, "/web")}).reply.status, 200);
}

// A server whose services are not made yet, behind an HTTP transport of the test's own (which
// names no server in its replies): nothing to answer but the unknown paths.
TEST(MediaServerLifecycle, BeforeStartServicesAreAbsent) {
    ZOVMediaServer server;
    const uint16_t port = ZovTest::pickFreePort(SOCK_STREAM);
    Network::HttpServer transport("127.0.0.1", port, 1, &ZOVMediaServer::onRequestFunction, &server,
                                  {IHttpRequest::GET}, SIZE_MAX, SIZE_MAX);
    for (const char* path : {"/system/getSystemInfo", "/media/x", "/web"}) {
        const auto result = curl({ZovTest::url(port, path)});
        EXPECT_EQ(result.reply.status, 200) << path;
        EXPECT_EQ(result.reply.body, "") << path;
    }
    EXPECT_EQ(curl({ZovTest::url(port, "/other")}).reply.status, 404);
}

}  // namespace
