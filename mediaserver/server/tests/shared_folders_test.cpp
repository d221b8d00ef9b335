// The shared folders through the running server: getDirectoryContent and getMediaInfo serve
// only paths that resolve inside a share; anything else answers as a missing folder or file
// does, with one log line. Also the folders offered by default, and channels made before the
// shares changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mediaserver/server/tests/ServerFixture.h"
#include "mediaserver/shares/ZOVSharedFolders.h"
#include "mediaserver/vod/tests/HlsTestSupport.h"
#include "mediaserver/vod/tests/ReliabilitySupport.h"
#include "util/md5.h"

namespace {

namespace fs = std::filesystem;

// A folder of the system's temporary folder laid out for the table below, removed at the end:
//   film/        the share (given to the server as "film/", with a trailing slash)
//     a.mp4  ..mp4  sub/b.mp4
//     in -> film/sub       in.mp4 -> film/a.mp4      (links that stay inside)
//     out -> outside       out.mp4 -> outside/c.mp4  (links that lead out)
//   films/d.mp4  a sibling whose name starts like the share's
//   outside/c.mp4
class Layout {
public:
    Layout() {
        std::string pattern = reltest::MediaFolder::base() + "/zov-share-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        mRoot = fs::canonical(pattern).string();
        for (const char* folder : {"film", "film/sub", "films", "outside"}) {
            fs::create_directory(mRoot + "/" + folder);
        }
        for (const char* file :
             {"film/a.mp4", "film/..mp4", "film/sub/b.mp4", "films/d.mp4", "outside/c.mp4"}) {
            fs::copy_file(hlstest::fixture("short.mp4"), mRoot + "/" + file);
        }
        fs::create_directory_symlink(mRoot + "/film/sub", mRoot + "/film/in");
        fs::create_symlink(mRoot + "/film/a.mp4", mRoot + "/film/in.mp4");
        fs::create_directory_symlink(mRoot + "/outside", mRoot + "/film/out");
        fs::create_symlink(mRoot + "/outside/c.mp4", mRoot + "/film/out.mp4");
    }
    ~Layout() {
        if (!mRoot.empty()) {
            std::error_code error;
            fs::remove_all(mRoot, error);
        }
    }
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;

    // The path below the root.
    std::string operator()(const std::string& below) const { return mRoot + "/" + below; }
    bool ok() const { return !mRoot.empty(); }

private:
    std::string mRoot;
};

class SharedFolders : public ZovTest::MediaServerFixture {
protected:
    void configure(ZOVMediaServer& server) override {
        server.setSharedFolders(ZovTest::sharing({mLayout("film/")}));
    }

    // One getDirectoryContent or getMediaInfo; the reply and the refusal lines it left.
    struct Answer {
        ZovTest::HttpReply reply;
        size_t refusals = 0;
    };
    Answer ask(const char* route, const std::string& path) {
        const std::streamoff from = ZovTest::logEnd();
        Answer answer;
        answer.reply = post(route, reltest::pathBody(path)).reply;
        answer.refusals = ZovTest::logLinesSince(
                              from, "Refused the path \"" + path + "\": outside the shared folders")
                              .size();
        return answer;
    }

    Layout mLayout;
};

const char kListing[] = "/system/getDirectoryContent";
const char kMediaInfo[] = "/media/getMediaInfo";

TEST_F(SharedFolders, OnlyPathsResolvingInsideAShareAreServed) {
    ASSERT_TRUE(mLayout.ok());
    const Layout& at = mLayout;
    const struct {
        const char* route;
        std::string path;
        bool served;
        std::string mustShow;  // in a served listing
    } cases[] = {
        {kListing, at("film"), true, "\"path\":\"" + at("film") + "/sub\""},
        {kListing, at("film/"), true, "\"path\":\"" + at("film") + "//sub\""},
        {kListing, at("film//sub"), true, "\"label\":\"b.mp4\""},
        {kListing, at("film/sub/.."), true, "\"label\":\"a.mp4\""},
        {kListing, at("film/in"), true, "\"path\":\"" + at("film/in/b.mp4") + "\""},
        {kListing, "/proc/self/root" + at("film"), true, "\"label\":\"a.mp4\""},
        {kListing, at("film/.."), false, ""},
        {kListing, at("film/../outside"), false, ""},
        {kListing, at("outside"), false, ""},
        {kListing, at("film/out"), false, ""},
        {kListing, "/proc/self/root" + at("outside"), false, ""},
        {kListing, at("films"), false, ""},
        {kListing, "/etc", false, ""},
        {kListing, "/", false, ""},
        {kMediaInfo, at("film/a.mp4"), true, ""},
        {kMediaInfo, at("film/..mp4"), true, ""},
        {kMediaInfo, at("film/in.mp4"), true, ""},
        {kMediaInfo, at("film/in/b.mp4"), true, ""},
        {kMediaInfo, at("film/sub/../a.mp4"), true, ""},
        {kMediaInfo, at("film/out.mp4"), false, ""},
        {kMediaInfo, at("film/out/c.mp4"), false, ""},
        {kMediaInfo, at("film/../outside/c.mp4"), false, ""},
        {kMediaInfo, at("outside/c.mp4"), false, ""},
        {kMediaInfo, "/proc/self/root" + at("outside/c.mp4"), false, ""},
        {kMediaInfo, at("films/d.mp4"), false, ""},
    };
    // What a missing folder and a missing file answer: the refusals must look the same.
    const Answer missingFolder = ask(kListing, at("film/missing"));
    const Answer missingFile = ask(kMediaInfo, at("film/missing.mp4"));
    for (const Answer* missing : {&missingFolder, &missingFile}) {
        EXPECT_EQ(missing->reply.status, 200);
        EXPECT_EQ(missing->reply.body, "");
        EXPECT_EQ(missing->refusals, 0u);
    }
    for (const auto& c : cases) {
        const Answer answer = ask(c.route, c.path);
        const std::string what = std::string(c.route) + " " + c.path;
        EXPECT_EQ(answer.reply.status, 200) << what;
        EXPECT_EQ(answer.refusals, c.served ? 0u : 1u) << what;
        if (!c.served) {
            const Answer& missing = c.route == kListing ? missingFolder : missingFile;
            EXPECT_EQ(answer.reply.body, "") << what;
            EXPECT_EQ(answer.reply.headers.count("content-type"),
                      missing.reply.headers.count("content-type"))
                << what;
        } else if (c.route == kListing) {
            EXPECT_NE(answer.reply.body.find(c.mustShow), std::string::npos)
                << what << ": " << answer.reply.body;
            // Links are never listed, those leading out least of all.
            EXPECT_EQ(answer.reply.body.find("\"label\":\"out"), std::string::npos) << what;
            EXPECT_EQ(answer.reply.body.find("\"label\":\"in"), std::string::npos) << what;
        } else {
            EXPECT_NE(answer.reply.body.find("/playlist.m3u8"), std::string::npos)
                << what << ": " << answer.reply.body;
        }
    }
}

// The listing of "" names the shares, as given but without the trailing slash.
TEST_F(SharedFolders, RootListingNamesTheShares) {
    ASSERT_TRUE(mLayout.ok());
    const Answer root = ask(kListing, "");
    EXPECT_EQ(root.reply.body, "{\"status\":200,\"data\":[{\"label\":\"" + mLayout("film") +
                                   "\",\"path\":\"" + mLayout("film") + "\",\"last\":false}]}");
}

// A channel keeps serving when the shares change under it; only new channels are refused.
TEST_F(SharedFolders, ChannelsMadeBeforeTheSharesChangedKeepServing) {
    ASSERT_TRUE(mLayout.ok());
    const std::string file = mLayout("film/a.mp4");
    ASSERT_NE(ask(kMediaInfo, file).reply.body, "");
    const std::string playlist = "/media/vod/" + md5(file) + "/playlist.m3u8";
    ASSERT_EQ(get(playlist).reply.status, 200);

    mServer->stop();
    mServer->setSharedFolders(ZovTest::sharing({mLayout("films")}));
    mServer->start();
    EXPECT_EQ(get(playlist).reply.status, 200);
    const Answer again = ask(kMediaInfo, file);
    EXPECT_EQ(again.reply.body, "");
    EXPECT_EQ(again.refusals, 1u);
    EXPECT_NE(ask(kMediaInfo, mLayout("films/d.mp4")).reply.body, "");
}

// Without a setting the server offers /home and /media, those of them that exist.
TEST(SharedFolderDefaults, HomeAndMediaThatExist) {
    ZOVMediaServer server;
    const uint16_t port = ZovTest::pickFreePort(SOCK_STREAM);
    server.setListeningPort(port);
    server.setBroadcastPort(ZovTest::pickFreePort(SOCK_DGRAM));
    server.start();
    std::string expected = "{\"status\":200,\"data\":[";
    bool first = true;
    for (const char* folder : {"/home", "/media"}) {
        struct stat info {};
        if (stat(folder, &info) == 0 && S_ISDIR(info.st_mode)) {
            expected += std::string(first ? "" : ",") + "{\"label\":\"" + folder +
                        "\",\"path\":\"" + folder + "\",\"last\":false}";
            first = false;
        }
    }
    const std::string body = "{\"path\":\"\"}";
    EXPECT_EQ(ZovTest::curl({ZovTest::url(port, "/system/getDirectoryContent")}, &body).reply.body,
              expected + "]}");
}

// Folders given: missing ones and files are skipped, repeated and trailing slashes dropped
// from what is shown, a folder given twice shared once.
TEST(SharedFolderSettings, SkipsWhatCannotBeSharedAndShowsCleanPaths) {
    reltest::MediaFolder media;
    ASSERT_FALSE(media.path().empty());
    const std::string dir = fs::canonical(media.path()).string();
    const std::string file = media.copy("short.mp4", "f.mp4");
    const ZOVSharedFolders folders({dir + "//", dir + "/missing", file, dir + "/.", "/",
                                    dir + "/../" + fs::path(dir).filename().string()});
    EXPECT_EQ(folders.shown(), std::vector<std::string>({dir, "/"}));
    EXPECT_EQ(folders.skipped(),
              std::vector<std::string>({dir + "/missing", file, dir + "/.",
                                        dir + "/../" + fs::path(dir).filename().string()}));
    EXPECT_TRUE(folders.contains(dir));
    EXPECT_TRUE(folders.contains("/etc"));  // "/" shares everything

    const ZOVSharedFolders one({dir});
    EXPECT_TRUE(one.contains(dir + "/x"));
    EXPECT_FALSE(one.contains(dir + "x"));
    EXPECT_FALSE(one.contains(fs::path(dir).parent_path().string()));
    ZOVOpenedPath opened;
    EXPECT_FALSE(one.openInside(file + std::string("\0/..", 4), ZOVSharedFolders::Kind::File,
                                opened));
    EXPECT_TRUE(one.openInside(file, ZOVSharedFolders::Kind::File, opened));
    EXPECT_EQ(opened.resolved, fs::canonical(file).string());
    EXPECT_TRUE(opened.descriptor.valid());
}

}  // namespace
