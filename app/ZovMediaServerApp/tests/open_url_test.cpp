// "update" goes through LinuxPlatform::openURL to xdg-open; a stand-in xdg-open on PATH
// records what it was given.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/ZovMediaServerApp/ConsoleFrontend.h"
#include "app/ZovMediaServerApp/LinuxPlatform.h"
#include "app/ZovMediaServerApp/ProcessLauncher.h"

namespace zovapp {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class OpenUrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zov-open-url-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mFolder = pattern;
        // Writes its arguments one per line, what it reads on stdin, and its open descriptors.
        const std::string script = mFolder + "/xdg-open";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n"
                                 "cat > \"$0.stdin\"\n"
                                 "ls /proc/$$/fd > \"$0.fds\"\n"
                                 "mv \"$0.args\" \"$0.done\"\n";
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
        const char* path = std::getenv("PATH");
        mOldPath = path != nullptr ? path : "";
        setenv("PATH", (mFolder + ":" + mOldPath).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", mOldPath.c_str(), 1);
        for (const char* name : {"xdg-open", "xdg-open.done", "xdg-open.stdin", "xdg-open.fds"}) {
            unlink((mFolder + "/" + name).c_str());
        }
        rmdir(mFolder.c_str());
    }

    // Waits (bounded) for the stand-in to finish.
    bool waitForRun() {
        for (int i = 0; i < 200; ++i) {
            if (access((mFolder + "/xdg-open.done").c_str(), F_OK) == 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::string mFolder;
    std::string mOldPath;
};

TEST_F(OpenUrlTest, AddressReachesXdgOpenAsOneArgumentWithoutAShell) {
    // A descriptor that is not close-on-exec, like a listening socket could be.
    const int leaky = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 3);
    const std::string url = "https://page.test/a b;touch \"$HOME/x\"?q=$(id)&r=`id`";
    LinuxPlatform platform(std::make_unique<ConsoleFrontend>(false));
    platform.openURL(url);
    ASSERT_TRUE(waitForRun());
    close(leaky);

    EXPECT_EQ(readFile(mFolder + "/xdg-open.done"), url + "\n");
    EXPECT_EQ(readFile(mFolder + "/xdg-open.stdin"), "");
    EXPECT_THAT(readFile(mFolder + "/xdg-open.fds"),
                Not(HasSubstr("\n" + std::to_string(leaky) + "\n")));
}

TEST_F(OpenUrlTest, MissingProgramIsReported) {
    std::string error;
    EXPECT_FALSE(launchDetached({"zov-no-such-program-here"}, error));
    EXPECT_THAT(error, HasSubstr("zov-no-such-program-here"));
}

}  // namespace
}  // namespace zovapp
