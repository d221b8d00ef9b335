// The display-awake assertion against a mock org.freedesktop.ScreenSaver (python3-dbusmock)
// on a private session bus that the test starts and stops.
#include <dbus/dbus.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ZovMediaServerApp/AppDelegate.h"
#include "app/ZovMediaServerApp/AppSettings.h"
#include "app/ZovMediaServerApp/ConsoleFrontend.h"
#include "app/ZovMediaServerApp/LinuxPlatform.h"
#include "app/ZovMediaServerApp/ScreenSaverInhibitor.h"
#include "app/ZovMediaServerApp/tests/FakePlatform.h"

extern char** environ;

namespace zovapp {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr uint32_t kFirstCookie = 0x8000002A;
const char* const kReason = "ZovMediaServer prevent system sleep";

// Starts argv with stdout into a pipe (when `output` is given); returns the pid or -1.
pid_t spawn(const std::vector<std::string>& argv, int* output) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output != nullptr) {
        if (pipe(fds) != 0) {
            return -1;
        }
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (output != nullptr) {
        close(fds[1]);
        *output = fds[0];
    }
    return pid;
}

void stop(pid_t& pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

// The lines the mock logged, without their time stamps.
std::vector<std::string> calls(const std::string& logFile) {
    std::ifstream in(logFile);
    std::vector<std::string> result;
    std::string line;
    while (std::getline(in, line)) {
        result.push_back(line.substr(line.find(' ') + 1));
    }
    return result;
}

class ScreenSaverBusTest : public ::testing::Test {
protected:
    // One private bus per test program: libdbus reads the session address once per process.
    static void SetUpTestSuite() {
        int output = -1;
        sBusPid = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address"},
                        &output);
        ASSERT_GT(sBusPid, 0) << "dbus-daemon did not start";
        pollfd ready{output, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 10000), 1) << "dbus-daemon printed no address";
        char buffer[512] = {};
        const ssize_t count = read(output, buffer, sizeof buffer - 1);
        close(output);
        ASSERT_GT(count, 0);
        sAddress.assign(buffer, static_cast<size_t>(count));
        sAddress.erase(sAddress.find_last_not_of("\n") + 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", sAddress.c_str(), 1);
    }
    static void TearDownTestSuite() { stop(sBusPid); }

    void TearDown() override {
        stop(mMockPid);
        if (!mLogFile.empty()) {
            unlink(mLogFile.c_str());
        }
    }

    // Starts the mock service and waits (bounded) until it owns its name.
    void startMock() {
        char pattern[] = "/tmp/zov-screensaver-XXXXXX";
        const int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        mLogFile = pattern;
        const char* sourceDir = std::getenv("ZOV_SOURCE_DIR");
        ASSERT_NE(sourceDir, nullptr) << "run through ctest, which sets ZOV_SOURCE_DIR";
        const std::string templ =
            std::string(sourceDir) + "/app/ZovMediaServerApp/tests/screensaver_mock.py";
        mMockPid =
            spawn({"/usr/bin/python3", "-m", "dbusmock", "--session", "-t", templ, "-l", mLogFile},
                  nullptr);
        ASSERT_GT(mMockPid, 0);
        DBusError error;
        dbus_error_init(&error);
        DBusConnection* bus = dbus_connection_open_private(sAddress.c_str(), &error);
        ASSERT_NE(bus, nullptr) << error.message;
        ASSERT_TRUE(dbus_bus_register(bus, &error));
        bool owned = false;
        for (int i = 0; i < 300 && !owned; ++i) {
            owned = dbus_bus_name_has_owner(bus, "org.freedesktop.ScreenSaver", &error);
            if (!owned) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
        dbus_error_free(&error);
        ASSERT_TRUE(owned) << "the mock never took its name";
    }

    static pid_t sBusPid;
    static std::string sAddress;
    pid_t mMockPid = -1;
    std::string mLogFile;
};

pid_t ScreenSaverBusTest::sBusPid = -1;
std::string ScreenSaverBusTest::sAddress;

TEST_F(ScreenSaverBusTest, InhibitSendsNameAndReasonUnInhibitTheReturnedCookie) {
    ASSERT_NO_FATAL_FAILURE(startMock());
    ScreenSaverInhibitor inhibitor("ZovMediaServerApp", sAddress);
    uint32_t cookie = 0;
    ASSERT_TRUE(inhibitor.inhibit(kReason, cookie)) << inhibitor.lastError();
    EXPECT_EQ(cookie, kFirstCookie);
    EXPECT_TRUE(inhibitor.uninhibit(cookie)) << inhibitor.lastError();
    EXPECT_THAT(calls(mLogFile),
                ElementsAre("Inhibit \"ZovMediaServerApp\" \"ZovMediaServer prevent system sleep\"",
                            "UnInhibit " + std::to_string(kFirstCookie)));
}

TEST_F(ScreenSaverBusTest, UnInhibitOfACookieNotHeldFails) {
    ASSERT_NO_FATAL_FAILURE(startMock());
    ScreenSaverInhibitor inhibitor("ZovMediaServerApp", sAddress);
    uint32_t cookie = 0;
    ASSERT_TRUE(inhibitor.inhibit(kReason, cookie));
    ASSERT_TRUE(inhibitor.uninhibit(cookie));
    EXPECT_FALSE(inhibitor.uninhibit(cookie));
    EXPECT_THAT(inhibitor.lastError(), HasSubstr("NotInhibited"));
}

TEST_F(ScreenSaverBusTest, NoServiceOnTheBusTakesNoAssertion) {
    ScreenSaverInhibitor inhibitor("ZovMediaServerApp", sAddress);
    uint32_t cookie = 5;
    EXPECT_FALSE(inhibitor.inhibit(kReason, cookie));
    EXPECT_EQ(cookie, 5u);
    EXPECT_THAT(inhibitor.lastError(), HasSubstr("ServiceUnknown"));
    EXPECT_FALSE(inhibitor.uninhibit(1));
}

TEST_F(ScreenSaverBusTest, NoBusTakesNoAssertion) {
    ScreenSaverInhibitor inhibitor("ZovMediaServerApp", "unix:path=/nonexistent/zov-bus");
    uint32_t cookie = 5;
    EXPECT_FALSE(inhibitor.inhibit(kReason, cookie));
    EXPECT_EQ(cookie, 5u);
    EXPECT_THAT(inhibitor.lastError(), HasSubstr("no session bus"));
}

// The program's own chain: AppDelegate on LinuxPlatform, which finds the bus in the
// environment; the sleep entry chosen twice.
TEST_F(ScreenSaverBusTest, LaunchAndSleepEntryThroughTheSessionBus) {
    ASSERT_NO_FATAL_FAILURE(startMock());
    resetAppStateForTesting();
    testing::Events serverEvents;
    testing::FakeServer server(serverEvents);
    LinuxPlatform platform(std::make_unique<ConsoleFrontend>(false));
    AppDelegate delegate(
        platform, [&server] { return &server; }, productPageURL());

    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(assertionID, kFirstCookie);
    auto& item = dynamic_cast<MenuStatusItem&>(*delegate.item());
    const std::function<void()> sleepEntry = item.menu().entries.at(0).action;
    sleepEntry();
    EXPECT_EQ(assertionID, 0u);
    EXPECT_EQ(item.menu().entries[0].title, "start preventing systemsleep");
    sleepEntry();
    EXPECT_EQ(assertionID, kFirstCookie + 1);
    EXPECT_EQ(item.menu().entries[0].title, "stop preventing systemsleep");

    const std::string inhibit =
        "Inhibit \"ZovMediaServerApp\" \"ZovMediaServer prevent system sleep\"";
    EXPECT_THAT(calls(mLogFile),
                ElementsAre(inhibit, "UnInhibit " + std::to_string(kFirstCookie), inhibit));
}

}  // namespace
}  // namespace zovapp
