// The web page in headless Chromium (playwright-core from npm, in tests/players) against the
// whole server on loopback: browsing from the roots into a folder this test makes below one
// of them, names shown as text, what the list says of each file, playing, seeking, resuming,
// the files of other codecs and containers (upright, or saying what does not play), closing by
// touch and by mouse, a TV remote's keys, a folder of 10,000 files, the layouts.
// Each scenario is one run of tests/players/web-page.mjs; see that file for what it checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "mediaserver/server/tests/ServerFixture.h"
#include "mediaserver/server/tests/WebPageFolder.h"

namespace {

class WebPage : public ZovTest::MediaServerFixture,
                public ::testing::WithParamInterface<const char*> {
protected:
    static void SetUpTestSuite() { sFolder = new webtest::WebPageFolder(); }
    static void TearDownTestSuite() {
        delete sFolder;
        sFolder = nullptr;
    }

    static webtest::WebPageFolder* sFolder;
};

webtest::WebPageFolder* WebPage::sFolder = nullptr;

TEST_P(WebPage, Scenario) {
    ASSERT_FALSE(sFolder->path().empty())
        << "no folder could be made below /home or /media (nor in $HOME below them)";
    const zovtest::CommandResult run = webtest::runWebPageScenario(
        GetParam(), "http://127.0.0.1:" + std::to_string(mHttpPort), *sFolder);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::printf("%s", run.output.c_str());
}

INSTANTIATE_TEST_SUITE_P(InChromium, WebPage,
                         ::testing::Values("browse", "names", "play", "play_native", "formats",
                                           "close_touch", "close_mouse", "remote", "big",
                                           "layouts"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
