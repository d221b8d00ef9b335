// The built program started headless (no display, standard input not a terminal): it comes up,
// ignores SIGPIPE, serves a segment while clients leave mid-reply, and SIGTERM or SIGINT ends
// it cleanly with exit status 0.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// True when nothing holds `port` of this protocol on the loopback address.
bool portIsFree(int type, unsigned short port) {
    const int fd = socket(AF_INET, type, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // As the server binds: connections of an earlier run still in TIME_WAIT do not count.
    const int reuse = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return free;
}

// The folder of this test program, where the build puts every program.
std::string programFolder() {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string folder(self, static_cast<size_t>(length > 0 ? length : 0));
    return folder.substr(0, folder.rfind('/'));
}

// The test media the build makes (the programs' folder's sibling "fixtures"), resolved.
std::string fixturesFolder() {
    char resolved[PATH_MAX];
    return realpath((programFolder() + "/../fixtures").c_str(), resolved) != nullptr ? resolved
                                                                                     : "";
}

// Where the program runs besides its arguments and variables.
struct Surroundings {
    std::string workingFolder;  // empty: the test's own
    bool journal = false;       // its standard error stands for a service manager's journal
};

// The built program, started headless with its standard error read by the test.
class ProgramRun : public ::testing::Test {
protected:
    // `arguments` follow the program's name; `variables` ("NAME=value") join its environment.
    void launch(const std::vector<std::string>& arguments = {},
                const std::vector<std::string>& variables = {},
                const Surroundings& surroundings = {}) {
        const std::string program = programFolder() + "/ZovMediaServerApp";

        // No desktop session, and a session bus that is not there: nothing outside is touched.
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (text.rfind("DISPLAY=", 0) != 0 && text.rfind("WAYLAND_DISPLAY=", 0) != 0 &&
                text.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) {
                environment.push_back(text);
            }
        }
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/zov-bus");
        environment.insert(environment.end(), variables.begin(), variables.end());

        int errorPipe[2];
        ASSERT_EQ(pipe(errorPipe), 0);
        if (surroundings.journal) {
            // As a service manager names the journal connection it hands the program.
            struct stat status {};
            ASSERT_EQ(fstat(errorPipe[1], &status), 0);
            environment.push_back("JOURNAL_STREAM=" + std::to_string(status.st_dev) + ":" +
                                  std::to_string(status.st_ino));
        }
        std::vector<char*> envp;
        for (std::string& text : environment) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!surroundings.workingFolder.empty()) {
            posix_spawn_file_actions_addchdir_np(&actions, surroundings.workingFolder.c_str());
        }
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, errorPipe[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, errorPipe[0]);
        posix_spawn_file_actions_addclose(&actions, errorPipe[1]);
        std::vector<std::string> words = {program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        const int result =
            posix_spawn(&mPid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(errorPipe[1]);
        mErrors = errorPipe[0];
        ASSERT_EQ(result, 0) << std::strerror(result);
    }

    void TearDown() override {
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
        if (mErrors >= 0) {
            close(mErrors);
        }
    }

    // Reads standard error until `text` shows up (bounded).
    bool waitForError(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (mErrorText.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{mErrors, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1) {
                return false;
            }
            char buffer[512];
            const ssize_t count = read(mErrors, buffer, sizeof buffer);
            if (count <= 0) {
                return false;
            }
            mErrorText.append(buffer, static_cast<size_t>(count));
        }
        return true;
    }

    // Waits (bounded) for the program to end; its wait status, or -1 when it did not end.
    int waitForExit() {
        for (int i = 0; i < 300; ++i) {
            int status = 0;
            if (waitpid(mPid, &status, WNOHANG) == mPid) {
                mPid = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

    // Expects the program to end on its own (bounded) with exit status `expected`, reads the
    // rest of what it wrote to standard error into mErrorText.
    void expectExit(int expected) {
        const int status = waitForExit();
        ASSERT_NE(status, -1) << "the program did not end";
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), expected);
        (void)waitForError("\n(never said)");  // reads to the end of standard error
    }

    // Forgets the ended run, so that the test may launch another.
    void forgetRun() {
        close(mErrors);
        mErrors = -1;
        mErrorText.clear();
    }

    pid_t mPid = -1;
    int mErrors = -1;
    std::string mErrorText;
};

class HeadlessProgramTest : public ProgramRun, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(portIsFree(SOCK_STREAM, 8064)) << "TCP port 8064 is in use";
        ASSERT_TRUE(portIsFree(SOCK_DGRAM, 8065)) << "UDP port 8065 is in use";
        ASSERT_FALSE(fixturesFolder().empty());
        launch({"--share", fixturesFolder()});
    }
};

// A socket of the test holding `port`; -1 when it could not.
int holdPort(int type, unsigned short port) {
    const int fd = socket(AF_INET, type, 0);
    // As the server binds: connections to the port that earlier tests closed may linger in
    // TIME_WAIT and must not keep the holder out (a listening holder still keeps the server
    // out).
    const int on = 1;
    if (fd >= 0 && type == SOCK_STREAM) {
        (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (type == SOCK_STREAM && listen(fd, 1) != 0)) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

// With both ports taken the program has nothing to offer: it says why and exits with 1.
TEST_F(ProgramRun, BothPortsTakenEndsWithStatusOne) {
    ASSERT_TRUE(portIsFree(SOCK_STREAM, 8064)) << "TCP port 8064 is in use";
    ASSERT_TRUE(portIsFree(SOCK_DGRAM, 8065)) << "UDP port 8065 is in use";
    const int http = holdPort(SOCK_STREAM, 8064);
    const int discovery = holdPort(SOCK_DGRAM, 8065);
    ASSERT_GE(http, 0);
    ASSERT_GE(discovery, 0);
    launch();
    EXPECT_TRUE(
        waitForError("ZovMediaServer: HTTP could not start: port 8064 is in use; "
                     "discovery could not start: port 8065 is in use"))
        << "program said: " << mErrorText;
    const int status = waitForExit();
    close(http);
    close(discovery);
    ASSERT_NE(status, -1) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_P(HeadlessProgramTest, ServesUntilSignalledThenExitsWithZero) {
    ASSERT_TRUE(waitForError("no menu (headless)")) << "program said: " << mErrorText;
    // The start-up line names where it serves.
    EXPECT_NE(mErrorText.find("ZovMediaServer: serving "), std::string::npos) << mErrorText;
    EXPECT_NE(mErrorText.find(" http://127.0.0.1:8064/"), std::string::npos) << mErrorText;
    EXPECT_NE(mErrorText.find("discovery on UDP port 8065; sharing " + fixturesFolder() + "\n"),
              std::string::npos)
        << mErrorText;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    ASSERT_EQ(waitpid(mPid, &status, WNOHANG), 0) << "the program ended on its own";

    // SIGPIPE (signal 13) is ignored process-wide: bit 12 of the SigIgn mask.
    std::ifstream procStatus("/proc/" + std::to_string(mPid) + "/status");
    std::string line;
    unsigned long long ignored = 0;
    while (std::getline(procStatus, line)) {
        if (line.rfind("SigIgn:", 0) == 0) {
            ignored = std::stoull(line.substr(7), nullptr, 16);
        }
    }
    EXPECT_NE(ignored & (1ULL << (SIGPIPE - 1)), 0u);

    ASSERT_EQ(kill(mPid, GetParam()), 0);
    status = waitForExit();
    ASSERT_NE(status, -1) << "the program did not end after the signal";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// One HTTP exchange on 127.0.0.1:8064; the whole reply (the server closes after it).
std::string exchange(const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(8064);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
        char buffer[65536];
        ssize_t count = 0;
        while ((count = recv(fd, buffer, sizeof buffer, 0)) > 0) {
            reply.append(buffer, static_cast<size_t>(count));
        }
    }
    close(fd);
    return reply;
}

std::string get(const std::string& path) {
    return exchange("GET " + path +
                    " HTTP/1.1\r\nHost: 127.0.0.1:8064\r\nConnection: close\r\n\r\n");
}

// Asks for path with a tiny receive window, reads a little of the reply and resets the
// connection while the server is still writing the rest.
void leaveMidReply(const std::string& path) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(8064);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:8064\r\n\r\n";
        (void)send(fd, request.data(), request.size(), 0);
        char buffer[16384];
        (void)recv(fd, buffer, sizeof buffer, MSG_WAITALL);
        const linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    close(fd);
}

// A client that vanishes in the middle of a large segment must not end the program
// (writing to its socket raises SIGPIPE, which the program ignores).
TEST_P(HeadlessProgramTest, PlaysASegmentAndSurvivesAClientThatLeavesMidReply) {
    ASSERT_TRUE(waitForError("no menu (headless)")) << "program said: " << mErrorText;
    const std::string fixture = fixturesFolder() + "/big.mp4";

    const std::string body = "{\"path\":\"" + fixture + "\"}";
    const std::string created = exchange(
        "POST /media/getMediaInfo HTTP/1.1\r\nHost: 127.0.0.1:8064\r\n"
        "Connection: close\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
    const size_t at = created.find("/media/vod/");
    ASSERT_NE(at, std::string::npos) << created;
    const std::string playlist = created.substr(at, created.find('"', at) - at);
    const std::string segment = playlist.substr(0, playlist.rfind('/') + 1) + "0.ts";

    for (int i = 0; i < 3; ++i) {
        leaveMidReply(segment);
    }
    const std::string whole = get(segment);
    ASSERT_EQ(whole.rfind("HTTP/1.1 200", 0), 0u) << whole.substr(0, 200);
    const size_t head = whole.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    EXPECT_GT(whole.size() - head - 4, 10u * 1024 * 1024);
    EXPECT_EQ((whole.size() - head - 4) % 188, 0u);

    int status = 0;
    ASSERT_EQ(waitpid(mPid, &status, WNOHANG), 0) << "the program ended";
    ASSERT_EQ(kill(mPid, GetParam()), 0);
    status = waitForExit();
    ASSERT_NE(status, -1) << "the program did not end after the signal";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// When none of the folders to share exists there is nothing to serve: the program names
// them, one log line each and the start-up line, and exits with status 1 without serving.
TEST_F(ProgramRun, NoSharedFolderEndsWithStatusOne) {
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> variables;
        const char* line;
    } cases[] = {
        {{"--share", "/nonexistent/zov-a", "--share=/nonexistent/zov-b/"},
         {"ZOV_SHARES=/tmp"},
         "ZovMediaServer: not serving: no shared folder exists (/nonexistent/zov-a, "
         "/nonexistent/zov-b/)\n"},
        {{},
         {"ZOV_SHARES=/nonexistent/zov-c::/etc/passwd"},
         "ZovMediaServer: not serving: no shared folder exists (/nonexistent/zov-c, "
         "/etc/passwd)\n"},
    };
    for (const auto& c : cases) {
        launch(c.arguments, c.variables);
        EXPECT_TRUE(waitForError(c.line)) << "program said: " << mErrorText;
        expectExit(1);
        EXPECT_TRUE(portIsFree(SOCK_STREAM, 8064));
        forgetRun();
    }
}

// Names given with --allow-host are answered besides addresses; the option replaces the
// environment's list. Others get the 403 that names them.
TEST_F(ProgramRun, AllowedHostsAreAnsweredOthersRefused) {
    ASSERT_TRUE(portIsFree(SOCK_STREAM, 8064)) << "TCP port 8064 is in use";
    ASSERT_TRUE(portIsFree(SOCK_DGRAM, 8065)) << "UDP port 8065 is in use";
    launch({"--share", fixturesFolder(), "--allow-host", "Media.Example"},
           {"ZOV_ALLOW_HOSTS=other.example"});
    ASSERT_TRUE(waitForError("no menu (headless)")) << "program said: " << mErrorText;
    const struct {
        const char* host;
        const char* statusLine;
    } cases[] = {
        {"media.example:8064", "HTTP/1.1 200 "},
        {"127.0.0.1:8064", "HTTP/1.1 200 "},
        {"other.example:8064", "HTTP/1.1 403 Forbidden"},
    };
    for (const auto& c : cases) {
        const std::string reply =
            exchange(std::string("GET /system/getSystemInfo HTTP/1.1\r\nHost: ") + c.host +
                     "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(reply.rfind(c.statusLine, 0), 0u) << c.host << ": " << reply.substr(0, 200);
    }
    EXPECT_NE(exchange("GET /web/ HTTP/1.1\r\nHost: other.example\r\nConnection: close\r\n\r\n")
                  .find("\r\n\r\nThis server does not answer to other.example; open it by its "
                        "address or start it with --allow-host other.example\n"),
              std::string::npos);
}

// A settings file or a variable the program cannot use stops it before it serves: it says
// why and exits with status 2, which the service's unit does not restart.
TEST_F(ProgramRun, UnusableSettingsEndWithStatusTwo) {
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> variables;
        const char* line;
    } cases[] = {
        {{"--settings", "/nonexistent/zov.conf"},
         {},
         "ZovMediaServerApp: cannot read the settings file /nonexistent/zov.conf: No such file "
         "or directory\n"},
        {{},
         {"ZOV_CACHE_MAX_AGE=soon"},
         "ZovMediaServerApp: ZOV_CACHE_MAX_AGE is not a number of seconds from 0 to a year: "
         "soon\n"},
    };
    for (const auto& c : cases) {
        launch(c.arguments, c.variables);
        EXPECT_TRUE(waitForError(c.line)) << "program said: " << mErrorText;
        expectExit(2);
        // The usage would only bury the reason, which lies in no argument.
        EXPECT_EQ(mErrorText.find("usage:"), std::string::npos) << mErrorText;
        forgetRun();
    }
}

// The whole of a file, empty when there is none.
std::string fileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Under a service manager's journal (standard error named by JOURNAL_STREAM) each line reaches
// it once: the server's log lines on standard error and no log file beside them, the program's
// own lines through the system log without their copy on standard error. Elsewhere the log
// file and the copies stay. The program runs in a folder of its own with nothing to share, so
// it logs and ends without taking a port.
TEST_F(ProgramRun, UnderAJournalEachLineGoesThereOnce) {
    char pattern[] = "/tmp/zov-journal-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string logFile = folder + "/myeasylog.log";
    const std::string skipped = "Shared folder \"/nonexistent/zov-journal\" skipped";
    for (const bool journal : {false, true}) {
        launch({"--share", "/nonexistent/zov-journal"}, {}, {folder, journal});
        EXPECT_TRUE(waitForError(skipped)) << "program said: " << mErrorText;
        expectExit(1);
        const std::string copyPrefix = "ZovMediaServerApp[";
        EXPECT_EQ(mErrorText.find(copyPrefix) != std::string::npos, !journal) << mErrorText;
        EXPECT_EQ(fileText(logFile).find(skipped) != std::string::npos, !journal) << journal;
        (void)unlink(logFile.c_str());
        forgetRun();
    }
    EXPECT_EQ(rmdir(folder.c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, HeadlessProgramTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGTERM ? "SIGTERM" : "SIGINT";
                         });

}  // namespace
