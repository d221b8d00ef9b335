// The server behind Debian's nginx with the configuration of deploy/nginx/: the built
// ZovMediaServerApp on its fixed ports (headless, logging every request into a folder of its
// own, where the test counts what reached it) and nginx on a free loopback port with a
// temporary prefix (nothing outside it is read or written but the configuration under test
// and the program itself). A segment reaches the server once and is then served from the
// cache; a crowd asking for a new one reaches it once; after the cache lifetime the proxy
// revalidates, and the server answers 304 for an unchanged file and the new bytes for a
// replaced one; ffmpeg and the web page play through the proxy.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/http/tests/http_test_support.h"
#include "mediaserver/server/tests/WebPageFolder.h"
#include "mediaserver/vod/tests/HlsTestSupport.h"
#include "mediaserver/vod/tests/ReliabilitySupport.h"
#include "util/md5.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ZovTest::CurlResult;
using ZovTest::header;

const uint16_t kServerPort = 8064;

std::string fromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Replaces the one occurrence of from; fails the test when there is not exactly one.
std::string replaceOnce(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "the configuration no longer holds: " << from;
    if (at != std::string::npos) {
        EXPECT_EQ(text.find(from, at + 1), std::string::npos) << "more than one: " << from;
        text.replace(at, from.size(), to);
    }
    return text;
}

// True once something accepts connections on 127.0.0.1:port (10 s at most).
bool waitForListener(uint16_t port) {
    for (int i = 0; i < 200; ++i) {
        const int fd = ZovTest::connectLoopback(port);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A program run by the test in a folder of its own, its output in <folder>/output.txt;
// ended (signal, then SIGKILL after 10 s) and waited for when the object goes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const fs::path& folder,
          const std::vector<std::string>& extraEnvironment, int stopSignal)
        : mFolder(folder), mStopSignal(stopSignal) {
        // No desktop session, no session bus: the host program runs headless.
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (text.rfind("DISPLAY=", 0) != 0 && text.rfind("WAYLAND_DISPLAY=", 0) != 0 &&
                text.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) {
                environment.push_back(text);
            }
        }
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/zov-bus");
        environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        std::vector<char*> envp;
        for (std::string& text : environment) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);
        std::vector<std::string> args = argv;
        std::vector<char*> argp;
        for (std::string& arg : args) {
            argp.push_back(arg.data());
        }
        argp.push_back(nullptr);

        // The child starts in the folder: the server writes its log into its working folder.
        const std::string output = (folder / "output.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const int result = posix_spawn(&mPid, argp[0], &actions, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (result != 0) {
            mPid = -1;
        }
    }
    ~Child() {
        if (mPid <= 0) {
            return;
        }
        kill(mPid, mStopSignal);
        for (int i = 0; i < 200; ++i) {
            if (waitpid(mPid, nullptr, WNOHANG) == mPid) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return mPid > 0; }
    std::string output() const { return readFile(mFolder / "output.txt"); }
    // True once the output holds text (10 s at most).
    bool waitForOutput(const std::string& text) const {
        for (int i = 0; i < 200; ++i) {
            if (output().find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    fs::path mFolder;
    int mStopSignal;
    pid_t mPid = -1;
};

std::string programFolder() {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string folder(self, length > 0 ? static_cast<size_t>(length) : 0);
    return folder.substr(0, folder.rfind('/') + 1);
}

class CachingProxy : public ::testing::Test {
protected:
    // The configuration of nginx: the deploy configuration with its cache and every file nginx
    // writes in a temporary prefix, listening on a free loopback port, in front of
    // 127.0.0.1:8064.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/zov-proxy-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        sPrefix = new fs::path(pattern);
        const fs::path prefix = *sPrefix;
        sProxyPort = ZovTest::pickFreePort(SOCK_STREAM);
        std::string site = readFile(fromEnvironment("ZOV_SOURCE_DIR", ".") +
                                    std::string("/deploy/nginx/zovmediaserver.conf"));
        ASSERT_FALSE(site.empty()) << "deploy/nginx/zovmediaserver.conf not found";
        site = replaceOnce(site, "/var/lib/nginx/zovmediaserver", (prefix / "cache").string());
        site = replaceOnce(site, "listen 8080;",
                           "listen 127.0.0.1:" + std::to_string(sProxyPort) + ";");
        EXPECT_NE(site.find("server 127.0.0.1:8064;"), std::string::npos)
            << "the configuration no longer names the server this test starts";
        writeFile(prefix / "zovmediaserver.conf", site);
        std::string main = "daemon off;\nworker_processes 1;\n";
        // The workers of a master run by root run as nobody unless told otherwise, and could
        // not enter the prefix.
        main += geteuid() == 0 ? "user root root;\n" : "";
        main += "pid " + (prefix / "nginx.pid").string() + ";\n";
        main += "error_log " + (prefix / "error.log").string() + " warn;\n";
        main += "events { worker_connections 512; }\nhttp {\n";
        main += "    access_log " + (prefix / "access.log").string() + ";\n";
        for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            main += "    " + std::string(temp) + "_temp_path " + (prefix / temp).string() + ";\n";
        }
        main += "    include " + (prefix / "zovmediaserver.conf").string() + ";\n}\n";
        writeFile(prefix / "nginx.conf", main);
    }

    static void TearDownTestSuite() {
        if (sPrefix != nullptr) {
            std::error_code error;
            fs::remove_all(*sPrefix, error);
            delete sPrefix;
            sPrefix = nullptr;
        }
    }

    // nginx goes first and closes its kept-alive connections to the server itself: closed by
    // the server, they would hold port 8064 in TIME_WAIT for a minute, and a later test that
    // binds the port without SO_REUSEADDR to see it taken could not.
    void TearDown() override {
        mProxy.reset();
        mServer.reset();
    }

    // The host program, headless, with the cache lifetime, its log in a folder of its own;
    // then nginx in front of it.
    // withMediaFolder: the tests' media folder is shared beside the user folders; the web page
    // browses from the roots and finds only those.
    void startServer(int maxAgeSeconds, bool withMediaFolder = true) {
        ASSERT_NE(sPrefix, nullptr);
        mServerFolder = *sPrefix / ("server-" + std::to_string(++sServerRuns));
        fs::create_directory(mServerFolder);
        std::vector<std::string> command = {programFolder() + "ZovMediaServerApp", "--share",
                                            "/home", "--share", "/media"};
        if (withMediaFolder) {
            command.insert(command.end(), {"--share", reltest::MediaFolder::base()});
        }
        mServer = std::make_unique<Child>(
            command, mServerFolder,
            std::vector<std::string>{"ZOV_CACHE_MAX_AGE=" + std::to_string(maxAgeSeconds)},
            SIGTERM);
        ASSERT_TRUE(mServer->started());
        ASSERT_TRUE(mServer->waitForOutput("ZovMediaServer: serving")) << mServer->output();
        ASSERT_EQ(mServer->output().find("could not start"), std::string::npos)
            << mServer->output();
        ASSERT_TRUE(waitForListener(kServerPort)) << mServer->output();

        const fs::path prefix = *sPrefix;
        ASSERT_EQ(access("/usr/sbin/nginx", X_OK), 0)
            << "nginx is missing (scripts/setup.sh test installs it)";
        mProxy = std::make_unique<Child>(
            std::vector<std::string>{"/usr/sbin/nginx", "-p", prefix.string(), "-e",
                                     (prefix / "error.log").string(), "-c",
                                     (prefix / "nginx.conf").string()},
            prefix, std::vector<std::string>{}, SIGQUIT);
        ASSERT_TRUE(mProxy->started());
        ASSERT_TRUE(waitForListener(sProxyPort))
            << mProxy->output() << readFile(prefix / "error.log");
    }

    // Requests for path that reached the server and were answered with status.
    int atServer(const std::string& path, int status) const {
        const std::string log = readFile(mServerFolder / "myeasylog.log");
        const std::string line = "[ " + path + " ] - [  ] - [" + std::to_string(status) + " ]";
        int count = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
            ++count;
        }
        return count;
    }

    static std::string proxyURL() { return "http://127.0.0.1:" + std::to_string(sProxyPort); }
    static CurlResult throughProxy(const std::string& path, std::vector<std::string> args = {}) {
        args.push_back(proxyURL() + path);
        return ZovTest::curl(args);
    }

    // getMediaInfo through the proxy: the channel's path prefix ("/media/vod/<id>/"), after
    // checking that the playlist URI names the proxy.
    std::string openThroughProxy(const std::string& file) {
        const std::string body = reltest::pathBody(file);
        const CurlResult reply = ZovTest::curl({proxyURL() + "/media/getMediaInfo"}, &body);
        const std::string base = "/media/vod/" + MD5(file).hexdigest() + "/";
        EXPECT_NE(reply.reply.body.find("\"uri\":\"" + proxyURL() + base + "playlist.m3u8\""),
                  std::string::npos)
            << reply.reply.body;
        return base;
    }

    static fs::path* sPrefix;
    static uint16_t sProxyPort;
    static int sServerRuns;
    fs::path mServerFolder;
    std::unique_ptr<Child> mServer;
    std::unique_ptr<Child> mProxy;
    reltest::MediaFolder mMedia;
};

fs::path* CachingProxy::sPrefix = nullptr;
uint16_t CachingProxy::sProxyPort = 0;
int CachingProxy::sServerRuns = 0;

TEST_F(CachingProxy, FirstFetchReachesTheServerAndTheNextOnesComeFromTheCache) {
    startServer(60);
    const std::string base = openThroughProxy(mMedia.copy("long.mp4", "film.mp4"));
    for (const std::string part : {"playlist.m3u8", "0.ts", "3.ts"}) {
        SCOPED_TRACE(part);
        const std::string path = base + part;
        const CurlResult first = throughProxy(path);
        EXPECT_EQ(first.reply.status, 200);
        EXPECT_EQ(header(first.reply, "x-cache-status"), "MISS");
        EXPECT_EQ(header(first.reply, "cache-control"), "public, max-age=60");
        EXPECT_EQ(atServer(path, 200), 1);
        for (int i = 0; i < 2; ++i) {
            const CurlResult again = throughProxy(path);
            EXPECT_EQ(again.reply.status, 200);
            EXPECT_EQ(header(again.reply, "x-cache-status"), "HIT");
            EXPECT_EQ(again.reply.body, first.reply.body);
            EXPECT_EQ(header(again.reply, "etag"), header(first.reply, "etag"));
        }
        const CurlResult head = throughProxy(path, {"-I"});
        EXPECT_EQ(header(head.reply, "x-cache-status"), "HIT");
        EXPECT_EQ(header(head.reply, "content-length"), std::to_string(first.reply.body.size()));
        // The proxy answers a conditional request from its copy.
        const CurlResult conditional =
            throughProxy(path, {"-H", "If-None-Match: " + header(first.reply, "etag")});
        EXPECT_EQ(conditional.reply.status, 304);
        EXPECT_EQ(atServer(path, 200) + atServer(path, 304), 1) << "only the first fetch";
        // What the proxy keeps is what the server sends.
        EXPECT_EQ(ZovTest::curl({ZovTest::url(kServerPort, path)}).reply.body, first.reply.body);
    }
}

TEST_F(CachingProxy, ACrowdAskingForANewSegmentReachesTheServerOnce) {
    startServer(60);
    const std::string path = openThroughProxy(mMedia.copy("long.mp4", "crowd.mp4")) + "2.ts";
    const std::string expected = ZovTest::curl({ZovTest::url(kServerPort, path)}).reply.body;
    ASSERT_FALSE(expected.empty());
    // The direct fetch above muxed it once; the crowd comes through the proxy.
    std::vector<std::future<CurlResult>> screens;
    for (int i = 0; i < 12; ++i) {
        screens.push_back(std::async(std::launch::async, [&path] { return throughProxy(path); }));
    }
    for (auto& screen : screens) {
        const CurlResult reply = screen.get();
        EXPECT_EQ(reply.reply.status, 200);
        EXPECT_EQ(reply.reply.body, expected);
    }
    EXPECT_EQ(atServer(path, 200), 2) << "the direct fetch and one for the whole crowd";
}

TEST_F(CachingProxy, AfterTheCacheLifetimeTheProxyRevalidatesAndGetsANewFilesBytes) {
    startServer(1);
    const std::string file = mMedia.copy("long.mp4", "replaced.mp4");
    const std::string base = openThroughProxy(file);
    const std::vector<std::string> parts = {"playlist.m3u8", "0.ts"};
    std::vector<CurlResult> first;
    for (const std::string& part : parts) {
        first.push_back(throughProxy(base + part));
        EXPECT_EQ(header(first.back().reply, "x-cache-status"), "MISS") << part;
        EXPECT_EQ(header(first.back().reply, "cache-control"), "public, max-age=1") << part;
    }
    // nginx counts whole seconds: an entry stored with max-age=1 is stale after at most 2 s.
    const auto waitPastLifetime = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    };

    waitPastLifetime();
    for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(parts[i] + ", unchanged");
        const std::string path = base + parts[i];
        const CurlResult reply = throughProxy(path);
        EXPECT_EQ(header(reply.reply, "x-cache-status"), "REVALIDATED");
        EXPECT_EQ(reply.reply.body, first[i].reply.body);
        EXPECT_EQ(atServer(path, 304), 1);
        EXPECT_EQ(atServer(path, 200), 1);
    }

    const std::string other = mMedia.copy("short.mp4", "other.mp4");
    ASSERT_EQ(rename(other.c_str(), file.c_str()), 0);
    waitPastLifetime();
    for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(parts[i] + ", replaced");
        const std::string path = base + parts[i];
        const CurlResult reply = throughProxy(path);
        EXPECT_EQ(reply.reply.status, 200);
        EXPECT_EQ(header(reply.reply, "x-cache-status"), "EXPIRED");
        EXPECT_NE(header(reply.reply, "etag"), header(first[i].reply, "etag"));
        EXPECT_NE(reply.reply.body, first[i].reply.body);
        EXPECT_EQ(atServer(path, 200), 2);
        EXPECT_EQ(atServer(path, 304), 1);
        if (parts[i] == "0.ts") {
            const auto source = hlstest::probeSource(hlstest::fixture("short.mp4"));
            EXPECT_EQ(
                hlstest::compareSegment(reply.reply.body, hlstest::window(source, 0, 10000000)),
                "");
        }
    }
}

TEST_F(CachingProxy, FfmpegThroughTheProxyGetsEverySample) {
    startServer(60);
    const std::string file = mMedia.copy("long.mp4", "played.mp4");
    const std::string base = openThroughProxy(file);
    const std::string playlist = proxyURL() + base + "playlist.m3u8";
    const hlstest::CommandResult play = hlstest::runCommand("ffmpeg -nostdin -v error -i '" +
                                                            playlist + "' -c copy -f null - 2>&1");
    EXPECT_EQ(play.exitCode, 0) << play.output;
    EXPECT_EQ(play.output, "");
    // Again from the cache, every packet counted.
    const hlstest::CommandResult probe = hlstest::runCommand(
        "ffprobe -v error -show_entries packet=codec_type -of csv=p=0 '" + playlist + "'");
    ASSERT_EQ(probe.exitCode, 0) << probe.output;
    size_t audio = 0;
    size_t video = 0;
    std::istringstream lines(probe.output);
    for (std::string line; std::getline(lines, line);) {
        // "video" or "video," (a field for the packet's side data follows some)
        audio += line.rfind("audio", 0) == 0 ? 1 : 0;
        video += line.rfind("video", 0) == 0 ? 1 : 0;
    }
    size_t sourceAudio = 0;
    size_t sourceVideo = 0;
    for (const hlstest::SourceSample& s : hlstest::probeSource(file)) {
        (s.audio ? sourceAudio : sourceVideo) += 1;
    }
    EXPECT_EQ(audio, sourceAudio);
    EXPECT_EQ(video, sourceVideo);
    EXPECT_EQ(atServer(base + "0.ts", 200), 1) << "the second player was served from the cache";
}

TEST_F(CachingProxy, TheWebPageBrowsesAndPlaysThroughTheProxy) {
    startServer(60, false);
    const webtest::WebPageFolder folder;
    ASSERT_FALSE(folder.path().empty())
        << "no folder could be made below /home or /media (nor in $HOME below them)";
    for (const char* scenario : {"browse", "play"}) {
        const zovtest::CommandResult run =
            webtest::runWebPageScenario(scenario, proxyURL(), folder);
        EXPECT_EQ(run.exitCode, 0) << scenario << "\n" << run.output;
        std::printf("%s", run.output.c_str());
    }
    // The page's playlist and segments came through the proxy: the page names the proxy.
    const std::string channel =
        "/media/vod/" + MD5((folder.path() / "long.mp4").string()).hexdigest();
    EXPECT_GE(atServer(channel + "/playlist.m3u8", 200), 1);
}

}  // namespace
