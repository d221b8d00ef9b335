// Hostile or odd files in a share, against the whole server on loopback: a pipe named like a
// film, a folder swapped for a link to a folder outside while clients ask below it, a channel
// whose folder is swapped before it opens its file again or comes back from retirement, and
// a name that is not UTF-8. Nothing outside the share is ever listed, described or played;
// what is refused answers as a missing file does, with a log line; the odd name plays; other
// clients are served meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "mediaserver/server/tests/ServerFixture.h"
#include "mediaserver/vod/tests/HlsTestSupport.h"
#include "mediaserver/vod/tests/ReliabilitySupport.h"
#include "util/md5.h"

namespace {

namespace fs = std::filesystem;

const char kListing[] = "/system/getDirectoryContent";
const char kMediaInfo[] = "/media/getMediaInfo";
const char kDetails[] = "/web/details";
const char kSystemInfo[] = "/system/getSystemInfo";

// A JSON string of the bytes: quotes, backslashes and control bytes (the NUL of a path's
// client form among them) escaped, any other byte as it is.
std::string jsonString(const std::string& bytes) {
    std::string text = "\"";
    for (const char c : bytes) {
        if (c == '"' || c == '\\') {
            text += '\\';
            text += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04X", static_cast<unsigned char>(c));
            text += escaped;
        } else {
            text += c;
        }
    }
    return text + "\"";
}

std::string pathBody(const std::string& path) {
    return "{\"path\":" + jsonString(path) + "}";
}

std::string pathsBody(const std::string& path) {
    return "{\"paths\":[" + jsonString(path) + "]}";
}

// The share and what lies beside it, removed at the end:
//   film/                 the share
//     sub/a.mp4           short.mp4
//     swap -> outside     a link, swapped with sub by the tests
//     x.mp4               a pipe
//   outside/a.mp4         long.mp4: longer, more segments than the inside a.mp4
//   outside/only.mp4      a name that only the outside folder holds
class Layout {
public:
    Layout() {
        if (mMedia.path().empty()) {
            return;
        }
        mRoot = fs::canonical(mMedia.path()).string();
        fs::create_directories(mRoot + "/film/sub");
        fs::create_directories(mRoot + "/outside");
        fs::copy_file(hlstest::fixture("short.mp4"), mRoot + "/film/sub/a.mp4");
        fs::copy_file(hlstest::fixture("long.mp4"), mRoot + "/outside/a.mp4");
        fs::copy_file(hlstest::fixture("short.mp4"), mRoot + "/outside/only.mp4");
        fs::create_directory_symlink(mRoot + "/outside", mRoot + "/film/swap");
        mkfifo((mRoot + "/film/x.mp4").c_str(), 0600);
    }

    std::string operator()(const std::string& below) const { return mRoot + "/" + below; }
    bool ok() const { return !mRoot.empty(); }
    // Exchanges film/sub and film/swap: sub becomes the link to outside, or the folder again.
    bool swap() const {
        return renameat2(AT_FDCWD, (*this)("film/sub").c_str(), AT_FDCWD,
                         (*this)("film/swap").c_str(), RENAME_EXCHANGE) == 0;
    }

private:
    reltest::MediaFolder mMedia;
    std::string mRoot;
};

// The segments a playlist lists, -1 for no playlist at all.
int segmentsOf(const ZovTest::HttpReply& reply) {
    return reply.status == 200 && !reply.body.empty()
               ? static_cast<int>(hlstest::listedSegments(reply.body))
               : -1;
}

class HostileFiles : public ZovTest::MediaServerFixture {
protected:
    void configure(ZOVMediaServer& server) override {
        ZOVVODManager::Settings settings;
        settings.period = std::chrono::milliseconds(20);
        settings.now = [this] { return ZOVVODManager::Clock::now() + mClockAhead.load(); };
        server.setVODSettings(settings);
        server.setSharedFolders(ZovTest::sharing({mLayout("film")}));
    }

    ZovTest::HttpReply ask(const char* route, const std::string& body) {
        return post(route, body).reply;
    }
    size_t linesSince(std::streamoff from, const std::string& needle) {
        return ZovTest::logLinesSince(from, needle).size();
    }
    // The playlist of the channel getMediaInfo makes for path: its segment count, -1 for none.
    int playlistSegments(const std::string& id) {
        return segmentsOf(get("/media/vod/" + id + "/playlist.m3u8").reply);
    }

    Layout mLayout;
    std::atomic<std::chrono::seconds> mClockAhead{std::chrono::seconds(0)};
};

// The segments of each film, from the server itself before anything is swapped.
struct Films {
    int inside = 0;
    int outside = 0;
};

// A pipe named like a film answers as a missing file, at once (nobody ever writes to it), with
// one line saying what it is; it is never listed; the server goes on serving.
TEST_F(HostileFiles, APipeNamedLikeAFilmAnswersAsAMissingFile) {
    ASSERT_TRUE(mLayout.ok());
    const std::string pipe = mLayout("film/x.mp4");
    const std::streamoff from = ZovTest::logEnd();
    const ZovTest::HttpReply info = ask(kMediaInfo, pathBody(pipe));
    EXPECT_EQ(info.status, 200);
    EXPECT_EQ(info.body, "");
    const ZovTest::HttpReply details = ask(kDetails, pathsBody(pipe));
    EXPECT_EQ(details.body, "{\"data\":[{\"path\":" + jsonString(pipe) + "}]}");
    EXPECT_EQ(ask(kListing, pathBody(pipe)).body, "");
    EXPECT_EQ(linesSince(from, "Refused the path \"" + pipe + "\": not a regular file (a pipe)"),
              2u);
    EXPECT_EQ(linesSince(from, "Refused the path \"" + pipe + "\": not a folder"), 1u);
    EXPECT_EQ(ask(kListing, pathBody(mLayout("film"))).body.find("x.mp4"), std::string::npos);
    // Served meanwhile and after: another client, and a real film.
    EXPECT_EQ(get(kSystemInfo).reply.status, 200);
    EXPECT_NE(ask(kMediaInfo, pathBody(mLayout("film/sub/a.mp4"))).body.find("playlist.m3u8"),
              std::string::npos);
}

// While a thread swaps film/sub and the link to the outside folder as fast as it can,
// clients list film/sub, ask the details of film/sub/a.mp4, make its channel and read its
// playlist: nothing they get back comes from the outside folder.
TEST_F(HostileFiles, AFolderSwappedForALinkOutsideNeverLeaksTheOutside) {
    ASSERT_TRUE(mLayout.ok());
    const std::string film = mLayout("film/sub/a.mp4");
    const std::string id = md5(film);
    ASSERT_NE(ask(kMediaInfo, pathBody(film)).body, "");
    Films segments;
    segments.inside = playlistSegments(id);
    {
        // The outside film's own playlist, from a share of the outside folder.
        ZOVMediaServer outsideServer;
        const uint16_t port = ZovTest::pickFreePort(SOCK_STREAM);
        outsideServer.setListeningPort(port);
        outsideServer.setBroadcastPort(ZovTest::pickFreePort(SOCK_DGRAM));
        outsideServer.setSharedFolders(ZovTest::sharing({mLayout("outside")}));
        outsideServer.start();
        const std::string body = pathBody(mLayout("outside/a.mp4"));
        ASSERT_EQ(ZovTest::curl({ZovTest::url(port, kMediaInfo)}, &body).reply.status, 200);
        segments.outside = segmentsOf(
            ZovTest::curl({ZovTest::url(port, "/media/vod/" + md5(mLayout("outside/a.mp4")) +
                                                  "/playlist.m3u8")})
                .reply);
    }
    ASSERT_GT(segments.inside, 0);
    ASSERT_GT(segments.outside, segments.inside);

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        while (!stop) {
            swaps += mLayout.swap() ? 1 : 0;
        }
    });
    struct Tally {
        int served = 0;
        int leaked = 0;
    };
    Tally listings, details, playlists;
    reltest::HttpConnection http(mHttpPort);
    const std::string listingBody = pathBody(mLayout("film/sub"));
    const std::string detailsBody = pathsBody(film);
    const std::string infoBody = pathBody(film);
    const std::string outsideSize =
        "\"size\":" + std::to_string(fs::file_size(mLayout("outside/a.mp4")));
    for (int i = 0; i < 300; ++i) {
        const ZovTest::HttpReply listing = http.request("POST", kListing, listingBody);
        listings.served += listing.body.find("a.mp4") != std::string::npos ? 1 : 0;
        listings.leaked += listing.body.find("only.mp4") != std::string::npos ? 1 : 0;
        const ZovTest::HttpReply described = http.request("POST", kDetails, detailsBody);
        details.served += described.body.find("\"duration\"") != std::string::npos ? 1 : 0;
        details.leaked += described.body.find(outsideSize) != std::string::npos ? 1 : 0;
        (void)http.request("POST", kMediaInfo, infoBody);
        const int listed = segmentsOf(http.request("GET", "/media/vod/" + id + "/playlist.m3u8"));
        playlists.served += listed == segments.inside ? 1 : 0;
        playlists.leaked += listed == segments.outside ? 1 : 0;
        const ZovTest::HttpReply beyond =
            http.request("GET", "/media/vod/" + id + "/" + std::to_string(segments.inside) + ".ts");
        playlists.leaked += beyond.status == 200 ? 1 : 0;
    }
    stop = true;
    swapper.join();
    ASSERT_GT(swaps.load(), 100);
    EXPECT_EQ(listings.leaked, 0);
    EXPECT_EQ(details.leaked, 0);
    EXPECT_EQ(playlists.leaked, 0);
    // The swaps did not simply make everything missing.
    EXPECT_GT(listings.served, 0);
    EXPECT_GT(details.served, 0);
    EXPECT_GT(playlists.served, 0);
    EXPECT_EQ(get(kSystemInfo).reply.status, 200);
    std::printf("swapped folder: %d swaps; listings %d served; details %d served; playlists %d "
                "served; nothing from outside\n",
                swaps.load(), listings.served, details.served, playlists.served);
}

// A channel made for film/sub/a.mp4 whose folder is then replaced by the link to the outside
// folder: at its next request it finds the path changed, checks it again and plays nothing
// (the outside film's playlist and segments never come back); once the folder is back, it
// plays the inside film again. The same for a channel that retired meanwhile and comes back.
TEST_F(HostileFiles, AChannelOpenedAgainOrBroughtBackChecksItsPathAgain) {
    ASSERT_TRUE(mLayout.ok());
    const std::string film = mLayout("film/sub/a.mp4");
    const std::string id = md5(film);
    const std::string refusal = "Refused the path \"" + film + "\": outside the shared folders";
    for (const bool retireFirst : {false, true}) {
        const std::string what = retireFirst ? "brought back" : "opened again";
        ASSERT_NE(ask(kMediaInfo, pathBody(film)).body, "") << what;
        const int inside = playlistSegments(id);
        ASSERT_GT(inside, 0) << what;
        ASSERT_TRUE(mLayout.swap());
        if (retireFirst) {
            // Retired at the next housekeeping pass: it closes its file.
            mClockAhead = mClockAhead.load() + std::chrono::seconds(120);
            for (int i = 0; i < 250 && reltest::descriptorsUnder(mLayout("film")) > 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ASSERT_EQ(reltest::descriptorsUnder(mLayout("film")), 0) << what;
        }
        const std::streamoff from = ZovTest::logEnd();
        const int swapped = playlistSegments(id);
        EXPECT_NE(swapped, inside) << what;
        EXPECT_LE(swapped, 0) << what << ": no playlist of the outside film";
        EXPECT_EQ(get("/media/vod/" + id + "/" + std::to_string(inside) + ".ts").reply.status, 404)
            << what;
        EXPECT_GE(linesSince(from, refusal), 1u) << what;
        EXPECT_EQ(get(kSystemInfo).reply.status, 200) << what;
        ASSERT_TRUE(mLayout.swap());
        EXPECT_EQ(playlistSegments(id), inside) << what << ", the folder back";
    }
}

// A file whose name is not UTF-8 ("caf\xE9.mp4", as a Latin-1 system writes it): the listing
// stays valid UTF-8 JSON, labels the file with U+FFFD and gives it a path the client sends
// back as it got it; that path plays, and its details come back under the same path.
TEST_F(HostileFiles, ANameThatIsNotUtf8IsListedAsValidJsonAndPlays) {
    ASSERT_TRUE(mLayout.ok());
    const std::string name = "caf\xE9.mp4";
    fs::copy_file(hlstest::fixture("short.mp4"), mLayout("film/sub/" + name));
    fs::create_directories(mLayout("film/\xFF" "dir"));
    const ZovTest::HttpReply listing = ask(kListing, pathBody(mLayout("film/sub")));
    ASSERT_EQ(listing.status, 200);
    rapidjson::Document json;
    json.Parse<rapidjson::kParseValidateEncodingFlag>(listing.body.c_str(), listing.body.size());
    ASSERT_FALSE(json.HasParseError()) << rapidjson::GetParseError_En(json.GetParseError());
    std::string path;
    for (const auto& entry : json["data"].GetArray()) {
        const std::string label(entry["label"].GetString(), entry["label"].GetStringLength());
        if (label == "caf\xEF\xBF\xBD.mp4") {
            path.assign(entry["path"].GetString(), entry["path"].GetStringLength());
        }
    }
    ASSERT_EQ(path, mLayout("film/sub/caf") + std::string(1, '\0') + "E9.mp4");

    // Sent back as the client got it, as JSON text (the NUL as \u0000).
    const ZovTest::HttpReply info = ask(kMediaInfo, pathBody(path));
    const std::string id = md5(mLayout("film/sub/" + name));
    ASSERT_NE(info.body.find("/media/vod/" + id + "/playlist.m3u8"), std::string::npos)
        << info.body;
    EXPECT_GT(playlistSegments(id), 0);
    EXPECT_EQ(get("/media/vod/" + id + "/0.ts").reply.status, 200);
    const ZovTest::HttpReply details = ask(kDetails, pathsBody(path));
    rapidjson::Document described;
    described.Parse<rapidjson::kParseValidateEncodingFlag>(details.body.c_str(),
                                                          details.body.size());
    ASSERT_FALSE(described.HasParseError()) << details.body;
    const auto& first = described["data"][0];
    EXPECT_EQ(std::string(first["path"].GetString(), first["path"].GetStringLength()), path);
    EXPECT_TRUE(first.HasMember("duration"));

    // A folder whose name is not UTF-8 is listed and listed into the same way.
    const ZovTest::HttpReply root = ask(kListing, pathBody(mLayout("film")));
    const std::string folder = mLayout("film/") + std::string(1, '\0') + "FFdir";
    ASSERT_NE(root.body.find(jsonString(folder)), std::string::npos) << root.body;
    EXPECT_EQ(ask(kListing, pathBody(folder)).status, 200);
    EXPECT_NE(ask(kListing, pathBody(folder)).body.find("\"data\":[]"), std::string::npos);
    // A NUL that is not followed by two hex digits names nothing.
    EXPECT_EQ(ask(kMediaInfo, pathBody(mLayout("film/sub/caf") + std::string(1, '\0') + "G9.mp4"))
                  .body,
              "");
}

}  // namespace
