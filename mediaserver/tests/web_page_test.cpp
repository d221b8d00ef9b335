// The web page in headless Chromium (playwright-core from npm, in tests/players) against the
// whole server on loopback: browsing from the roots into a folder this test makes below one
// of them, names shown as text, what the list says of each file, playing, seeking, resuming,
// closing by touch and by mouse, a TV remote's keys, a folder of 10,000 files, the layouts.
// Each scenario is one run of tests/players/web-page.mjs; see that file for what it checks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "mediaserver/tests/HlsTestSupport.h"
#include "mediaserver/tests/server_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string fromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// The test's folder, below the server's roots /home and /media: in the user's home when
// that lies in /home (writable without privileges), otherwise directly in a root.
class TestFolder {
public:
    TestFolder() {
        const std::string name = "zov-web-test-" + std::to_string(getpid());
        std::string home = fromEnvironment("HOME", "");
        while (home.size() > 1 && home.back() == '/') {
            home.pop_back();
        }
        for (const std::string& base : {home, std::string("/home"), std::string("/media")}) {
            const bool belowRoot = base == "/home" || base == "/media" ||
                                   base.rfind("/home/", 0) == 0 || base.rfind("/media/", 0) == 0;
            std::error_code error;
            if (belowRoot && fs::create_directory(fs::path(base) / name, error)) {
                mPath = fs::path(base) / name;
                break;
            }
        }
    }
    ~TestFolder() {
        if (!mPath.empty()) {
            std::error_code error;
            fs::remove_all(mPath, error);
        }
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const fs::path& path() const { return mPath; }

private:
    fs::path mPath;
};

class WebPage : public ZovTest::MediaServerFixture,
                public ::testing::WithParamInterface<const char*> {
protected:
    static void SetUpTestSuite() {
        sFolder = new TestFolder();
        if (sFolder->path().empty()) {
            return;
        }
        const fs::path dir = sFolder->path();
        for (const char* sub : {"Sub 1", "sub 2", "sub 10", "many"}) {
            fs::create_directory(dir / sub);
        }
        // A folder of 10,000 files: the list must stay quick (empty files are listed too).
        for (int i = 1; i <= 10000; ++i) {
            std::ofstream(dir / "many" / ("file " + std::to_string(i) + ".mp4"));
        }
        // The remote walk plays the third file of "Sub 1"; "sub 2" holds one long name.
        fs::copy_file(hlstest::fixture("short.mp4"), dir / "Sub 1" / "Clip 1.mp4");
        fs::copy_file(hlstest::fixture("short.mp4"), dir / "Sub 1" / "Clip 2.mp4");
        fs::copy_file(hlstest::fixture("long.mp4"), dir / "Sub 1" / "Clip 3.mp4");
        std::string longName;
        while (longName.size() < 200) {
            longName += "A rather long film name, ";
        }
        fs::copy_file(hlstest::fixture("short.mp4"), dir / "sub 2" / (longName + ".mp4"));
        const struct {
            const char* fixture;
            const char* name;
        } files[] = {
            {"long.mp4", "long.mp4"},
            {"random.mp4", "broken.mp4"},
            {"short.mp4", "<img src=x onerror=alert(1)>.mp4"},
            {"short.mp4", "episode 2.mp4"},
            {"short.mp4", "Episode 10.mp4"},
        };
        for (const auto& file : files) {
            fs::copy_file(hlstest::fixture(file.fixture), dir / file.name);
        }
    }
    static void TearDownTestSuite() {
        delete sFolder;
        sFolder = nullptr;
    }

    static TestFolder* sFolder;
};

TestFolder* WebPage::sFolder = nullptr;

TEST_P(WebPage, Scenario) {
    ASSERT_FALSE(sFolder->path().empty())
        << "no folder could be made below /home or /media (nor in $HOME below them)";
    const std::string script =
        fromEnvironment("ZOV_SOURCE_DIR", ".") + "/mediaserver/tests/players/web-page.mjs";
    const std::string output = fromEnvironment("ZOV_BINARY_DIR", ".") + "/web-page";
    const hlstest::CommandResult run =
        hlstest::runCommand("timeout 240 node '" + script + "' " + GetParam() +
                            " 'http://127.0.0.1:" + std::to_string(mHttpPort) + "' '" +
                            sFolder->path().string() + "' '" + output + "' 2>&1");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::printf("%s", run.output.c_str());
}

INSTANTIATE_TEST_SUITE_P(InChromium, WebPage,
                         ::testing::Values("browse", "names", "play", "play_hlsjs", "close_touch",
                                           "close_mouse", "remote", "big", "layouts"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
