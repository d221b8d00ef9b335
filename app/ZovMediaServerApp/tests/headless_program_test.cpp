// The built program started headless (no display, standard input not a terminal): it comes up,
// ignores SIGPIPE, and SIGTERM or SIGINT ends it cleanly with exit status 0.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return free;
}

class HeadlessProgramTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(portIsFree(SOCK_STREAM, 8064)) << "TCP port 8064 is in use";
        ASSERT_TRUE(portIsFree(SOCK_DGRAM, 8065)) << "UDP port 8065 is in use";
        // The build puts every program in one folder.
        char self[4096];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(length, 0);
        std::string program(self, static_cast<size_t>(length));
        program.erase(program.rfind('/') + 1);
        program += "ZovMediaServerApp";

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
        std::vector<char*> envp;
        for (std::string& text : environment) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);

        int errorPipe[2];
        ASSERT_EQ(pipe(errorPipe), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, errorPipe[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, errorPipe[0]);
        posix_spawn_file_actions_addclose(&actions, errorPipe[1]);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        const int result =
            posix_spawn(&mPid, program.c_str(), &actions, nullptr, argv, envp.data());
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

    pid_t mPid = -1;
    int mErrors = -1;
    std::string mErrorText;
};

TEST_P(HeadlessProgramTest, ServesUntilSignalledThenExitsWithZero) {
    ASSERT_TRUE(waitForError("no menu (headless)")) << "program said: " << mErrorText;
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

INSTANTIATE_TEST_SUITE_P(Signals, HeadlessProgramTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGTERM ? "SIGTERM" : "SIGINT";
                         });

}  // namespace
