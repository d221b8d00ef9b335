// Pages of other sites against the whole server in headless Chromium (playwright-core from
// tests/players): a second loopback server's page posts to it, a name of another site points
// at it, and the server's own page still browses and plays by address and by "localhost".
// See tests/players/cross-origin.mjs for what the browser does and checks; here the server's
// side: each refusal left its log line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "mediaserver/server/tests/ServerFixture.h"
#include "mediaserver/vod/tests/HlsTestSupport.h"
#include "mediaserver/vod/tests/ReliabilitySupport.h"

namespace {

namespace fs = std::filesystem;

std::string fromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

class CrossOrigin : public ZovTest::MediaServerFixture {
protected:
    void configure(ZOVMediaServer& server) override {
        ASSERT_FALSE(mMedia.path().empty());
        mFolder = fs::canonical(mMedia.path()).string();
        mMedia.add("long.mp4", "film.mp4");
        server.setSharedFolders(ZovTest::sharing({mFolder}));
    }

    reltest::MediaFolder mMedia;
    std::string mFolder;
};

TEST_F(CrossOrigin, OtherSitesAreRefusedTheOwnPagePlays) {
    const std::string script =
        fromEnvironment("ZOV_SOURCE_DIR", ".") + "/mediaserver/server/tests/players/cross-origin.mjs";
    const std::streamoff from = ZovTest::logEnd();
    const hlstest::CommandResult run =
        hlstest::runCommand("timeout 240 node '" + script + "' " + std::to_string(mHttpPort) +
                            " '" + mFolder + "' film.mp4 2>&1");
    std::printf("%s", run.output.c_str());
    ASSERT_EQ(run.exitCode, 0) << run.output;

    std::smatch other;
    ASSERT_TRUE(std::regex_search(run.output, other, std::regex("other origin (\\S+)")));
    EXPECT_GE(
        ZovTest::logLinesSince(from, "(403): POST with Origin \"" + other[1].str() + "\"").size(),
        1u);
    EXPECT_GE(ZovTest::logLinesSince(
                  from, "(403): Host \"evil.example:" + std::to_string(mHttpPort) + "\"")
                  .size(),
              1u);
    EXPECT_GE(ZovTest::logLinesSince(
                  from, "(403): Host \"media.example:" + std::to_string(mHttpPort) + "\"")
                  .size(),
              1u);
}

}  // namespace
