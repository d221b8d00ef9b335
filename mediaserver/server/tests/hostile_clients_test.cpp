// Hostile clients against the whole server on loopback: a flood of channels at a small cap,
// bodies sent in part and left unfinished (one by one, and a crowd that fills what the server
// keeps), a process out of descriptors, a flood of refused requests made to fill and forge
// the log, and hosts named in the request line. Each costs the attacker, not the other
// clients, who are served meanwhile.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/logging.h"
#include "mediaserver/server/tests/ServerFixture.h"
#include "mediaserver/vod/tests/HlsTestSupport.h"
#include "mediaserver/vod/tests/ReliabilitySupport.h"
#include "util/md5.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const char kSystemInfo[] = "/system/getSystemInfo";

// Writes all of bytes; false when the server closed first.
bool sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// What the server sent on fd until it closed, or "" with open = true when it had not closed
// by `limit`.
std::string readUntilClosed(int fd, milliseconds limit, bool& open) {
    std::string received;
    const auto end = Clock::now() + limit;
    char buffer[65536];
    open = true;
    while (Clock::now() < end) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, 50) <= 0) {
            continue;
        }
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            open = false;
            break;
        }
        received.append(buffer, static_cast<size_t>(n));
    }
    return received;
}

// A POST head announcing `length` bytes of body.
std::string postHead(const std::string& path, size_t length) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

// ---- Channels

class ChannelFlood : public ZovTest::MediaServerFixture {
protected:
    static constexpr size_t kCap = 3;
    void configure(ZOVMediaServer& server) override {
        ZOVVODManager::Settings settings;
        settings.maxLiveChannels = kCap;
        settings.busySeconds = 20;
        settings.now = [this] { return ZOVVODManager::Clock::now() + mClockAhead.load(); };
        server.setVODSettings(settings);
        server.setSharedFolders(ZovTest::sharing({mMedia.path()}));
    }
    ZovTest::HttpReply mediaInfo(const std::string& path) {
        return post("/media/getMediaInfo", reltest::pathBody(path)).reply;
    }

    reltest::MediaFolder mMedia;
    std::atomic<std::chrono::seconds> mClockAhead{std::chrono::seconds(0)};
};

// One client asks for a channel of each of 60 links of one film: three channels open, the
// rest are refused with 503 while those three are in use, and the server never holds more
// than three files open; other clients are served meanwhile. Once the three have not been
// asked for a while, a new channel retires the one asked for least recently, which comes back
// (checked again) when it is asked for.
TEST_F(ChannelFlood, AtTheCapNewChannelsAreRefusedUntilOneIsIdle) {
    ASSERT_FALSE(mMedia.path().empty());
    std::vector<std::string> links;
    for (int i = 0; i < 60; ++i) {
        links.push_back(mMedia.add("short.mp4", "f" + std::to_string(i) + ".mp4"));
    }
    const std::streamoff from = ZovTest::logEnd();
    const auto started = std::chrono::steady_clock::now();
    int admitted = 0;
    int refused = 0;
    int mostOpen = 0;
    for (const std::string& link : links) {
        const ZovTest::HttpReply reply = mediaInfo(link);
        admitted += reply.status == 200 && !reply.body.empty() ? 1 : 0;
        if (reply.status == 503) {
            ++refused;
            EXPECT_EQ(reply.body,
                      "The server is playing as many films as it can; try again in a moment\n");
        }
        mostOpen = std::max(mostOpen, reltest::descriptorsUnder(mMedia.path()));
        EXPECT_EQ(get(kSystemInfo).reply.status, 200);
    }
    EXPECT_EQ(admitted, static_cast<int>(kCap));
    EXPECT_EQ(refused, static_cast<int>(links.size() - kCap));
    EXPECT_LE(mostOpen, static_cast<int>(kCap));
    const size_t lines = ZovTest::logLinesSince(from, "Refused a channel for ").size();
    EXPECT_GE(lines, 1u);
    // A burst of 20, then one every 2 s: a few, however many were refused.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
    EXPECT_LE(lines, 20u + static_cast<size_t>(seconds) / 2 + 1);
    for (size_t i = 0; i < kCap; ++i) {
        EXPECT_EQ(get("/media/vod/" + md5(links[i]) + "/playlist.m3u8").reply.status, 200);
    }

    // Asked for last a while ago: the least recent gives way, and comes back when asked for.
    mClockAhead = std::chrono::seconds(30);
    ASSERT_EQ(get("/media/vod/" + md5(links[1]) + "/playlist.m3u8").reply.status, 200);
    ASSERT_EQ(get("/media/vod/" + md5(links[2]) + "/playlist.m3u8").reply.status, 200);
    EXPECT_NE(mediaInfo(links[kCap]).body, "");
    EXPECT_LE(reltest::descriptorsUnder(mMedia.path()), static_cast<int>(kCap));
    // Channels 1 and 2 were asked for just now, channel 3 is new: channel 0 cannot come back.
    EXPECT_EQ(get("/media/vod/" + md5(links[0]) + "/playlist.m3u8").reply.status, 503);
    mClockAhead = std::chrono::seconds(60);
    const ZovTest::HttpReply back = get("/media/vod/" + md5(links[0]) + "/playlist.m3u8").reply;
    EXPECT_EQ(back.status, 200);
    EXPECT_GT(hlstest::listedSegments(back.body), 0u);
    EXPECT_LE(reltest::descriptorsUnder(mMedia.path()), static_cast<int>(kCap));
}

// ---- Unfinished bodies

class UnfinishedBodies : public ZovTest::MediaServerFixture {
protected:
    void configure(ZOVMediaServer& server) override {
        server.setSharedFolders(ZovTest::sharing({mMedia.path()}));
        if (mBudget != 0) {
            server.setHeldRequestBudget(mBudget);
        }
    }
    reltest::MediaFolder mMedia;
    size_t mBudget = 0;
};

// A body that goes past what any request reads is answered 404 (the answer it would get
// whole) as soon as that is clear, and its connection closed, while the client still has most
// of it to send: forty such clients at once cost the server no more than what it needs to
// tell. A body within what is read keeps its answers and its connection.
TEST_F(UnfinishedBodies, ABodyPastWhatAnyRequestReadsIsAnsweredAtOnce) {
    constexpr size_t kAnnounced = 1000000;
    constexpr size_t kSent = 400 * 1024;
    std::vector<int> clients;
    for (int i = 0; i < 40; ++i) {
        const int fd = ZovTest::connectLoopback(mHttpPort);
        ASSERT_GE(fd, 0);
        clients.push_back(fd);
        (void)sendAll(fd, postHead("/system/getDirectoryContent", kAnnounced) +
                              std::string(kSent, ' '));
    }
    EXPECT_EQ(get(kSystemInfo).reply.status, 200);  // served meanwhile
    for (const int fd : clients) {
        bool open = true;
        const std::string answer = readUntilClosed(fd, milliseconds(10000), open);
        EXPECT_FALSE(open) << "answered and closed with " << kAnnounced - kSent << " bytes unsent";
        EXPECT_EQ(answer.rfind("HTTP/1.1 404 ", 0), 0u) << answer;
        EXPECT_NE(answer.find("Connection: close"), std::string::npos);
        EXPECT_NE(answer.find("Server: "), std::string::npos);
        close(fd);
    }

    // A 300 KiB body, read whole: 404 as before, on a connection that stays open.
    reltest::HttpConnection http(mHttpPort);
    const std::string big = "{\"path\":\"" + std::string(300 * 1024, 'a') + "\"}";
    EXPECT_EQ(http.request("POST", "/system/getDirectoryContent", big).status, 404);
    EXPECT_EQ(http.request("GET", kSystemInfo).status, 200);
    // A list of 100 long paths (about 200 KB), which /web/details reads whole: answered.
    std::string paths = "{\"paths\":[";
    for (int i = 0; i < 100; ++i) {
        paths += std::string(i == 0 ? "" : ",") + "\"" + mMedia.path() + "/" +
                 std::string(2000, 'p') + "\"";
    }
    paths += "]}";
    ASSERT_GT(paths.size(), 200000u);
    const ZovTest::HttpReply details = http.request("POST", "/web/details", paths);
    EXPECT_EQ(details.status, 200);
    EXPECT_EQ(details.body.rfind("{\"data\":[", 0), 0u);
}

class HeldRequestBudget : public UnfinishedBodies {
protected:
    void SetUp() override {
        mBudget = 1024 * 1024;
        UnfinishedBodies::SetUp();
    }
};

// Twelve clients each send 150 KB of a 200 KB body (within what a request may read) and stop:
// past what the server keeps of unfinished requests (1 MiB here), the larger ones are
// answered 503 and closed; small requests of other clients are still answered.
TEST_F(HeldRequestBudget, PastWhatTheServerKeepsTheLargerUnfinishedRequestsAreRefused) {
    std::vector<int> clients;
    for (int i = 0; i < 12; ++i) {
        const int fd = ZovTest::connectLoopback(mHttpPort);
        ASSERT_GE(fd, 0);
        clients.push_back(fd);
        (void)sendAll(fd, postHead("/web/details", 200000) + std::string(150000, ' '));
    }
    reltest::HttpConnection other(mHttpPort);
    EXPECT_EQ(other.request("GET", kSystemInfo).status, 200);
    EXPECT_EQ(other.request("POST", "/system/getDirectoryContent", "{\"path\":\"\"}").status, 200);
    int refused = 0;
    int waiting = 0;
    for (const int fd : clients) {
        bool open = true;
        const std::string answer = readUntilClosed(fd, milliseconds(1000), open);
        if (open) {
            ++waiting;
            EXPECT_EQ(answer, "");
        } else {
            ++refused;
            EXPECT_EQ(answer.rfind("HTTP/1.1 503 ", 0), 0u) << answer;
        }
        close(fd);
    }
    // 12 × 150 KB is 1.8 MB: at most six fit in 1 MiB.
    EXPECT_GE(refused, 6);
    EXPECT_GE(waiting, 1);
}

// ---- Descriptors

// CPU time (s) the process has used so far.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) {
            ticks += std::stod(field);  // utime, stime
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A server whose process may open only 96 descriptors (set in a child process that runs it),
// and a crowd of 200 idle connections: it pauses accepting instead of spinning, closes what it
// cannot serve, says so a few times rather than once a try, keeps serving the client that came
// before the crowd, and serves new clients once the crowd has gone.
// Disabled: on a loaded 2-core machine the early client's connection has been seen closed and
// the refusal said 8 times in 3 s (2 runs in 3); the cause is not found yet. Run it with
// --gtest_also_run_disabled_tests.
TEST(DescriptorLimit, DISABLED_AcceptPausesAndServesAgainOnceDescriptorsAreFree) {
    const uint16_t port = ZovTest::pickFreePort(SOCK_STREAM);
    const uint16_t udp = ZovTest::pickFreePort(SOCK_DGRAM);
    int ready[2];
    int quit[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(quit), 0);
    const std::streamoff from = ZovTest::logEnd();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        close(quit[1]);
        const rlimit limit{96, 96};
        (void)setrlimit(RLIMIT_NOFILE, &limit);
        {
            ZOVMediaServer server;
            server.setListeningPort(port);
            server.setBroadcastPort(udp);
            server.setSharedFolders(ZovTest::sharing({reltest::MediaFolder::base()}));
            server.start();
            (void)!write(ready[1], "r", 1);
            char c = 0;
            (void)!read(quit[0], &c, 1);
        }
        _exit(0);
    }
    close(ready[1]);
    close(quit[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    reltest::HttpConnection early(port);
    ASSERT_EQ(early.request("GET", kSystemInfo).status, 200);

    std::vector<int> crowd;
    for (int i = 0; i < 200; ++i) {
        const int fd = ZovTest::connectLoopback(port);
        if (fd >= 0) {
            crowd.push_back(fd);
        }
    }
    std::this_thread::sleep_for(milliseconds(1000));
    const double before = cpuSeconds(child);
    std::this_thread::sleep_for(milliseconds(2000));
    const double spent = cpuSeconds(child) - before;
    // Trying again at once for ever keeps a thread busy all the time: two seconds in two.
    EXPECT_LT(spent, 0.5) << "CPU seconds in 2 s out of descriptors";
    EXPECT_EQ(early.request("GET", kSystemInfo).status, 200);
    int closedUnserved = 0;
    for (const int fd : crowd) {
        char byte = 0;
        closedUnserved += recv(fd, &byte, 1, MSG_DONTWAIT) == 0 ? 1 : 0;
    }
    EXPECT_GE(closedUnserved, 1);
    const size_t lines = ZovTest::logLinesSince(from, "Could not accept a connection").size();
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 3u);

    for (const int fd : crowd) {
        close(fd);
    }
    int status = 0;
    for (int i = 0; i < 50 && status != 200; ++i) {
        std::this_thread::sleep_for(milliseconds(100));
        status = ZovTest::curl({"-m", "2", ZovTest::url(port, kSystemInfo)}).reply.status;
    }
    EXPECT_EQ(status, 200);
    (void)!write(quit[1], "q", 1);
    int exitStatus = 0;
    EXPECT_EQ(waitpid(child, &exitStatus, 0), child);
    EXPECT_TRUE(WIFEXITED(exitStatus));
    close(ready[0]);
    close(quit[1]);
}

// ---- The log

class LogFlood : public ZovTest::MediaServerFixture {
protected:
    void SetUp() override {
        mBefore = logFilePath();
        mFile = (fs::temp_directory_path() / ("zov-flood-" + std::to_string(getpid()) + ".log"))
                    .string();
        capLogFile(kCap, mFile);
        ZovTest::MediaServerFixture::SetUp();
    }
    void TearDown() override {
        ZovTest::MediaServerFixture::TearDown();
        capLogFile(0, mBefore);
        std::remove(mFile.c_str());
        std::remove((mFile + ".1").c_str());
    }
    void configure(ZOVMediaServer& server) override {
        server.setSharedFolders(ZovTest::sharing({mMedia.path()}));
    }
    uint64_t written() const {
        std::error_code ignored;
        const auto size = [&](const std::string& file) {
            return fs::exists(file) ? fs::file_size(file, ignored) : 0;
        };
        return size(mFile) + size(mFile + ".1");
    }
    std::string lines() const {
        std::ifstream in(mFile);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    static constexpr uint64_t kCap = 4 * 1024 * 1024;
    reltest::MediaFolder mMedia;
    std::string mBefore;
    std::string mFile;
};

// Four clients send refused paths of 4 KB, 10 KB bodies, long unknown paths and hosts the
// server does not answer to, each carrying a newline and a date that would start a line of
// the server's own, and ask for a file whose name on disk does the same. The log grows by a
// few hundred KB while they send megabytes, no line of it starts with their date, and other
// clients are served meanwhile.
TEST_F(LogFlood, ALogNobodyCanFloodOrForge) {
    const std::string forged = "\n2030-01-01 00:00:00,000 ERROR [default] forged";
    const std::string name = "evil" + forged + ".mp4";
    std::ofstream(mMedia.path() + "/" + name) << std::string(1000, 'x');  // not an MP4
    // A file outside the share, asked for by a path of 4 KB whose first part forges a line.
    reltest::MediaFolder outside;
    fs::create_directories(outside.path() + "/evil" + forged);
    std::ofstream(outside.path() + "/evil" + forged + "/x.mp4") << "x";
    std::string refusedPath = outside.path() + "/evil\\n" + forged.substr(1) + "/";
    while (refusedPath.size() < 4096) {
        refusedPath += "./";
    }
    refusedPath += "x.mp4";
    const uint64_t start = written();
    std::atomic<uint64_t> sent{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&, t] {
            reltest::HttpConnection http(mHttpPort);
            for (int i = 0; !stop; ++i) {
                std::string request;
                switch ((i + t) % 4) {
                    case 0:
                        request = "{\"path\":\"" + refusedPath + "\"}";
                        (void)http.request("POST", "/media/getMediaInfo", request);
                        break;
                    case 1:
                        request = "x" + forged + std::string(10000, 'b');
                        (void)http.request("POST", "/web/details", request);
                        break;
                    case 2:
                        request = "/nothing/" + std::string(2000, 'n') + "%0A2030-01-01";
                        (void)http.request("GET", request);
                        break;
                    default:
                        request = "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n";
                        (void)ZovTest::rawExchange(mHttpPort, request + "GET / HTTP/1.1\r\nHost: "
                                                                        "x\x1B[2J\r\nConnection: "
                                                                        "close\r\n\r\n");
                        break;
                }
                sent += request.size();
            }
        });
    }
    int served = 0;
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(milliseconds(100));
        served += get(kSystemInfo).reply.status == 200 ? 1 : 0;
        const std::string body = "{\"path\":\"" + mMedia.path() + "/evil\\n" + forged.substr(1) +
                                 ".mp4\"}";
        (void)post("/media/getMediaInfo", body);
    }
    stop = true;
    for (std::thread& client : clients) {
        client.join();
    }
    const uint64_t grown = written() - start;
    EXPECT_EQ(served, 30);
    EXPECT_GT(sent.load(), 5u * 1000 * 1000) << "the clients sent this much";
    EXPECT_LT(grown, 400u * 1024) << "the log grew this much";
    const std::string log = lines();
    EXPECT_EQ(log.find("\n2030-01-01"), std::string::npos);
    EXPECT_NE(log.find("\\x0A2030-01-01 00:00:00,000 ERROR [default] forged"), std::string::npos);
    EXPECT_NE(log.find("more like it left out"), std::string::npos);
    std::printf("log flood: clients sent %llu bytes, the log grew by %llu\n",
                static_cast<unsigned long long>(sent.load()),
                static_cast<unsigned long long>(grown));
}

// ---- Hosts in the request line

class RequestLineHosts : public ZovTest::MediaServerFixture {
protected:
    void configure(ZOVMediaServer& server) override {
        server.setSharedFolders(ZovTest::sharing({mMedia.path()}));
    }
    ZovTest::HttpReply exchange(const std::string& request) {
        return ZovTest::parseReply(ZovTest::rawExchange(mHttpPort, request));
    }
    reltest::MediaFolder mMedia;
};

// A host named in an absolute-form request line is judged as a Host header is, and stands
// for the Host header (which the server then does not look at); a request without any host
// gets URIs that name the address it came in on.
TEST_F(RequestLineHosts, TheRequestLineHostIsCheckedAndAbsentHostsNameTheAddress) {
    const std::string film = mMedia.add("short.mp4", "film.mp4");
    const std::string port = std::to_string(mHttpPort);
    const std::string listing = "{\"path\":\"\"}";
    const struct {
        std::string target;
        std::string host;  // the Host header; "" for none
        int status;
    } cases[] = {
        {"http://evil.example/system/getDirectoryContent", "127.0.0.1", 403},
        {"http://evil.example:" + port + "/system/getDirectoryContent", "127.0.0.1:" + port, 403},
        {"HTTP://EVIL.EXAMPLE/system/getDirectoryContent", "", 403},
        {"http:///system/getDirectoryContent", "127.0.0.1", 403},
        {"http://127.0.0.1:" + port + "/system/getDirectoryContent", "evil.example", 200},
        {"http://localhost/system/getDirectoryContent", "", 200},
        {"/system/getDirectoryContent", "evil.example", 403},
        {"/system/getDirectoryContent", "127.0.0.1", 200},
    };
    for (const auto& c : cases) {
        const std::string request = "POST " + c.target + " HTTP/1.1\r\n" +
                                    (c.host.empty() ? "" : "Host: " + c.host + "\r\n") +
                                    "Content-Length: " + std::to_string(listing.size()) +
                                    "\r\nConnection: close\r\n\r\n" + listing;
        const ZovTest::HttpReply reply = exchange(request);
        EXPECT_EQ(reply.status, c.status) << c.target << " Host " << c.host;
        if (c.status == 200) {
            EXPECT_NE(reply.body.find(mMedia.path()), std::string::npos);
        }
    }
    const std::string body = reltest::pathBody(film);
    const std::string vod = "/media/vod/" + md5(film) + "/playlist.m3u8";
    const auto uriIn = [&](const std::string& request) {
        return exchange(request + "Content-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body)
            .body;
    };
    EXPECT_NE(uriIn("POST /media/getMediaInfo HTTP/1.0\r\n")
                  .find("\"http://127.0.0.1:" + port + vod + "\""),
              std::string::npos);
    EXPECT_NE(uriIn("POST http://localhost:" + port + "/media/getMediaInfo HTTP/1.1\r\nHost: "
                    "127.0.0.1\r\n")
                  .find("\"http://localhost:" + port + vod + "\""),
              std::string::npos);
}

}  // namespace
