// Replies that caches can keep: the validators and cache headers of playlists and segments,
// 304 for a request that holds the current version (at the cost of a stat: no file opened,
// no sample read, nothing muxed), new bytes once the file or the build changes, and HEAD
// answered with the exact length. Through the VOD manager with a demuxer that counts, and
// over HTTP for what libevent adds.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "core/http/conditional_request.h"
#include "mediaserver/common/tests/FakeHttpRequest.h"
#include "mediaserver/server/tests/ServerFixture.h"
#include "mediaserver/vod/ZOVVODManager.h"
#include "mediaserver/vod/tests/HlsTestSupport.h"
#include "mediaserver/vod/tests/ReliabilitySupport.h"
#include "util/md5.h"

namespace {

using Network::IHttpRequest;

// The file's modification time: 2023-11-14 22:13:20.123456789 UTC.
const timespec kModified{1700000000, 123456789};
const char kRevision[] = "test.1111111111111111111111111111111111111111";

void setModified(const std::string& path, timespec when) {
    const timespec times[2] = {when, when};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct Reply {
    int status = 200;
    std::string body;
    FakeHttpRequest request{IHttpRequest::GET, ""};
    int opens = 0;  // during this request
    int reads = 0;
    int seeks = 0;

    std::string header(const std::string& name) const { return request.header(name); }
};

class CacheableReplies : public ::testing::Test {
protected:
    void SetUp() override {
        mPath = mMedia.copy("long.mp4", "film.mp4");
        setModified(mPath, kModified);
        mManager = makeManager(kRevision);
        ASSERT_NE(mManager->createChannel("host", mPath).size(), 0u);
        mId = MD5(mPath).hexdigest();
    }

    std::unique_ptr<ZOVVODManager> makeManager(const std::string& revision) {
        ZOVVODManager::Settings settings;
        settings.cache.maxAgeSeconds = 60;
        settings.cache.revision = revision;
        settings.demuxerFactory = [this] {
            return new hlstest::CountingDemuxer(&mSeeks, &mReads, &mOpens);
        };
        return std::make_unique<ZOVVODManager>(settings);
    }

    // One request for /media/vod/<id>/<name> with the given headers, through manager.
    Reply ask(IHttpRequest::Type method, const std::string& name,
              const std::vector<std::pair<std::string, std::string>>& headers = {},
              ZOVVODManager* manager = nullptr) {
        auto request = std::make_shared<FakeHttpRequest>(method, "/media/vod/" + mId + "/" + name);
        for (const auto& h : headers) {
            request->setHeader(h.first, h.second);
        }
        const int opens = mOpens;
        const int reads = mReads;
        const int seeks = mSeeks;
        Reply reply;
        answer(*request, [&](const ZOVRoute& route) {
            return (manager != nullptr ? manager : mManager.get())
                ->requestContent(*request, route.vod, route.contentType);
        });
        reply.status = request->responseCode;
        reply.request = *request;
        reply.body = request->responseBody;
        reply.opens = mOpens - opens;
        reply.reads = mReads - reads;
        reply.seeks = mSeeks - seeks;
        return reply;
    }

    reltest::MediaFolder mMedia;
    std::string mPath;
    std::string mId;
    int mOpens = 0;
    int mReads = 0;
    int mSeeks = 0;
    std::unique_ptr<ZOVVODManager> mManager;
};

const std::vector<std::string> kParts = {"playlist.m3u8", "2.ts"};

TEST_F(CacheableReplies, EveryReplyCarriesValidatorsAndTheCacheLifetime) {
    std::vector<std::string> tags;
    for (const std::string& part : kParts) {
        const Reply reply = ask(IHttpRequest::GET, part);
        EXPECT_EQ(reply.status, 200) << part;
        EXPECT_FALSE(reply.body.empty()) << part;
        EXPECT_TRUE(std::regex_match(reply.header("ETag"), std::regex("\"[0-9a-f]{32}\"")))
            << part << ": " << reply.header("ETag");
        EXPECT_EQ(reply.header("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT") << part;
        EXPECT_EQ(reply.header("Cache-Control"), "public, max-age=60") << part;
        tags.push_back(reply.header("ETag"));
        // Asked again, the same version has the same tag.
        EXPECT_EQ(ask(IHttpRequest::GET, part).header("ETag"), tags.back()) << part;
    }
    const Reply other = ask(IHttpRequest::GET, "3.ts");
    EXPECT_NE(other.header("ETag"), tags[1]) << "each segment has its own tag";
    EXPECT_NE(tags[0], tags[1]);
}

// The table of conditions: a 304 has the validators and no body, and cost no open, no seek
// and no sample read; every other answer is the whole reply.
TEST_F(CacheableReplies, ConditionsThatHoldAnswer304WithoutTouchingTheMedia) {
    const std::string at = "Tue, 14 Nov 2023 22:13:20 GMT";      // Last-Modified
    const std::string before = "Tue, 14 Nov 2023 22:13:19 GMT";  // a second earlier
    const std::string after = "Wed, 15 Nov 2023 09:00:00 GMT";
    const std::string future = Network::FormatHttpDate(time(nullptr) + 86400);
    for (const std::string& part : kParts) {
        const Reply full = ask(IHttpRequest::GET, part);
        const std::string tag = full.header("ETag");
        const std::string other = "\"0123456789abcdef0123456789abcdef\"";
        const struct {
            const char* what;
            std::vector<std::pair<std::string, std::string>> headers;
            int status;
        } cases[] = {
            {"match", {{"If-None-Match", tag}}, 304},
            {"mismatch", {{"If-None-Match", other}}, 200},
            {"weak tag", {{"If-None-Match", "W/" + tag}}, 304},
            {"list with the tag", {{"If-None-Match", other + ", " + tag}}, 304},
            {"list without it", {{"If-None-Match", other + ", \"x\""}}, 200},
            {"star", {{"If-None-Match", "*"}}, 304},
            {"date of the change", {{"If-Modified-Since", at}}, 304},
            {"date after it", {{"If-Modified-Since", after}}, 304},
            {"date before it", {{"If-Modified-Since", before}}, 200},
            {"date ahead of the clock", {{"If-Modified-Since", future}}, 200},
            {"both, tag matches, date before",
             {{"If-None-Match", tag}, {"If-Modified-Since", before}},
             304},
            {"both, tag differs, date after",
             {{"If-None-Match", other}, {"If-Modified-Since", after}},
             200},
        };
        for (const auto& c : cases) {
            for (IHttpRequest::Type method : {IHttpRequest::GET, IHttpRequest::HEAD}) {
                SCOPED_TRACE(part + ", " + c.what + (method == IHttpRequest::HEAD ? ", HEAD" : ""));
                const Reply reply = ask(method, part, c.headers);
                EXPECT_EQ(reply.status, c.status);
                EXPECT_EQ(reply.header("ETag"), tag);
                EXPECT_EQ(reply.header("Last-Modified"), at);
                EXPECT_EQ(reply.header("Cache-Control"), "public, max-age=60");
                if (c.status == 304) {
                    EXPECT_EQ(reply.body, "");
                    EXPECT_EQ(reply.opens + reply.reads + reply.seeks, 0)
                        << reply.opens << " opens, " << reply.reads << " reads, " << reply.seeks
                        << " seeks";
                } else if (method == IHttpRequest::GET) {
                    EXPECT_EQ(reply.body, full.body);
                }
            }
        }
    }
    // Not for other methods, nor for a segment past the playlist's last.
    EXPECT_EQ(ask(IHttpRequest::POST, "2.ts", {{"If-None-Match", "*"}}).status, 200);
    EXPECT_EQ(ask(IHttpRequest::GET, "9.ts", {{"If-None-Match", "*"}}).status, 404);
}

// A tag held from before a change of the file or of the build gets the new version.
TEST_F(CacheableReplies, AChangedFileOrANewBuildGetsTheNewVersion) {
    struct Version {
        std::string tag;
        std::string body;
    };
    const auto current = [this](const std::string& part, ZOVVODManager* manager = nullptr) {
        const Reply reply = ask(IHttpRequest::GET, part, {}, manager);
        EXPECT_EQ(reply.status, 200) << part;
        return Version{reply.header("ETag"), reply.body};
    };
    const auto expectNew = [this](const std::string& part, const Version& old,
                                  ZOVVODManager* manager = nullptr) {
        const Reply reply = ask(IHttpRequest::GET, part, {{"If-None-Match", old.tag}}, manager);
        EXPECT_EQ(reply.status, 200) << part;
        EXPECT_NE(reply.header("ETag"), old.tag) << part;
        EXPECT_FALSE(reply.body.empty()) << part;
        return Version{reply.header("ETag"), reply.body};
    };
    const std::string segment = "0.ts";

    // The same bytes with a modification time 0.86 s later, within the same second: only the
    // entity tag can tell; the channel opens the file again.
    Version before = current(segment);
    setModified(mPath, {kModified.tv_sec, 987654321});
    int opens = mOpens;
    Version now = expectNew(segment, before);
    EXPECT_EQ(now.body, before.body);
    EXPECT_EQ(mOpens, opens + 1);

    // Replaced by another file of the same size (a copy, renamed over it: a new inode) with
    // another modification time.
    before = current(segment);
    const std::string copy = mMedia.copy("long.mp4", "copy.mp4");
    setModified(copy, {kModified.tv_sec + 5, 0});
    ASSERT_EQ(rename(copy.c_str(), mPath.c_str()), 0);
    now = expectNew(segment, before);
    EXPECT_EQ(now.body, before.body);

    // Replaced by another film: its playlist, and its samples in segment 0.
    const Version playlist = current("playlist.m3u8");
    before = current(segment);
    const std::string otherFilm = mMedia.copy("short.mp4", "other.mp4");
    ASSERT_EQ(rename(otherFilm.c_str(), mPath.c_str()), 0);
    const Version newPlaylist = expectNew("playlist.m3u8", playlist);
    EXPECT_NE(newPlaylist.body, playlist.body);
    now = expectNew(segment, before);
    const auto source = hlstest::probeSource(hlstest::fixture("short.mp4"));
    EXPECT_EQ(hlstest::compareSegment(now.body, hlstest::window(source, 0, 10000000)), "");
    // The new version's tag holds again.
    EXPECT_EQ(ask(IHttpRequest::GET, segment, {{"If-None-Match", now.tag}}).status, 304);

    // A new build muxes the same file under other tags.
    std::unique_ptr<ZOVVODManager> newBuild =
        makeManager("test.2222222222222222222222222222222222222222");
    ASSERT_NE(newBuild->createChannel("host", mPath).size(), 0u);
    expectNew(segment, now, newBuild.get());
    expectNew("playlist.m3u8", newPlaylist, newBuild.get());

    // A file that has gone is no change: the open file goes on playing under its tag.
    ASSERT_EQ(unlink(mPath.c_str()), 0);
    EXPECT_EQ(ask(IHttpRequest::GET, segment, {{"If-None-Match", now.tag}}).status, 304);
    EXPECT_EQ(current(segment).body, now.body);
}

// HEAD of a segment states the exact length its GET sends, from the sample tables alone: no
// sample is read, whether or not the segment was sent before.
TEST_F(CacheableReplies, HeadStatesTheExactLengthWithoutReadingASample) {
    const Reply playlist = ask(IHttpRequest::HEAD, "playlist.m3u8");
    EXPECT_EQ(playlist.status, 200);
    EXPECT_EQ(playlist.reads, 0);
    for (const char* segment : {"1.ts", "3.ts"}) {
        const Reply head = ask(IHttpRequest::HEAD, segment);
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(head.reads, 0) << segment;
        EXPECT_EQ(head.body, "");
        EXPECT_EQ(head.header("Content-Type"), "video/MP2T");
        const Reply get = ask(IHttpRequest::GET, segment);
        EXPECT_GT(get.reads, 0) << segment;
        EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size())) << segment;
        EXPECT_EQ(head.header("ETag"), get.header("ETag"));
        EXPECT_EQ(ask(IHttpRequest::HEAD, segment).reads, 0) << segment;
    }
    // Past the end: not found, as for a GET.
    EXPECT_EQ(ask(IHttpRequest::HEAD, "9.ts").status, 404);
}

// Over HTTP: the 304 carries the validators and no body; HEAD states the GET's length and
// sends no body bytes (the next reply on the connection follows its head at once).
class CacheableRepliesOverHttp : public ZovTest::MediaServerFixture {
protected:
    void configure(ZOVMediaServer& server) override {
        server.setCacheMaxAge(std::chrono::seconds(7));
        server.setSharedFolders(ZovTest::sharing({reltest::MediaFolder::base()}));
    }
};

TEST_F(CacheableRepliesOverHttp, NotModifiedAndHeadOnTheWire) {
    reltest::MediaFolder media;
    const std::string path = media.copy("long.mp4", "film.mp4");
    ASSERT_EQ(post("/media/getMediaInfo", reltest::pathBody(path)).reply.status, 200);
    const std::string base = "/media/vod/" + MD5(path).hexdigest() + "/";
    for (const std::string& part : kParts) {
        const ZovTest::CurlResult full = get(base + part);
        ASSERT_EQ(full.reply.status, 200) << part;
        EXPECT_EQ(ZovTest::header(full.reply, "cache-control"), "public, max-age=7") << part;
        const std::string tag = ZovTest::header(full.reply, "etag");
        const ZovTest::CurlResult cached =
            ZovTest::curl({"-H", "If-None-Match: " + tag, at(base + part)});
        EXPECT_EQ(cached.reply.status, 304) << part;
        EXPECT_EQ(cached.reply.body, "") << part;
        EXPECT_EQ(ZovTest::header(cached.reply, "etag"), tag) << part;
        EXPECT_EQ(ZovTest::header(cached.reply, "last-modified"),
                  ZovTest::header(full.reply, "last-modified"))
            << part;
        EXPECT_EQ(ZovTest::header(cached.reply, "cache-control"), "public, max-age=7") << part;
    }
    // The playlist, a segment a GET muxed, and one never muxed (its first HEAD muxes it, the
    // second states the remembered length): the GET's length, and no body bytes after the
    // head until the server closes.
    for (const std::string name : {"playlist.m3u8", "2.ts", "1.ts", "1.ts"}) {
        const std::string raw = ZovTest::rawExchange(
            mHttpPort,
            "HEAD " + base + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        const size_t headEnd = raw.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos) << name;
        const auto head = ZovTest::parseReply(raw.substr(0, headEnd + 4));
        EXPECT_EQ(head.status, 200) << name;
        EXPECT_EQ(raw.size(), headEnd + 4) << name << ": bytes after the head";
        const ZovTest::CurlResult full = get(base + name);
        EXPECT_EQ(ZovTest::header(head, "content-length"), std::to_string(full.reply.body.size()))
            << name;
        EXPECT_EQ(ZovTest::header(head, "etag"), ZovTest::header(full.reply, "etag")) << name;
    }
}

}  // namespace
