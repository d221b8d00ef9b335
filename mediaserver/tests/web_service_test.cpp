// The web service over real HTTP: the page and the assets it names, their types and
// validators, conditional requests, and the empty 200 of everything else under /web.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "mediaserver/tests/server_fixture.h"

namespace {

using ZovTest::curl;
using ZovTest::CurlResult;
using ZovTest::header;

const char kPageType[] = "text/html; charset=utf-8";
const char kImmutable[] = "public, max-age=31536000, immutable";

class WebService : public ZovTest::MediaServerFixture {
protected:
    CurlResult getWith(const std::string& path, const std::vector<std::string>& headers) {
        std::vector<std::string> args;
        for (const std::string& h : headers) {
            args.push_back("-H");
            args.push_back(h);
        }
        args.push_back(at(path));
        return curl(args);
    }

    // Every "/web/<name>" that the page refers to, in order of appearance, each once.
    static std::vector<std::string> assetNames(const std::string& page) {
        std::vector<std::string> names;
        std::set<std::string> seen;
        const std::regex reference("\"/web/([A-Za-z0-9._-]+)\"");
        for (auto it = std::sregex_iterator(page.begin(), page.end(), reference);
             it != std::sregex_iterator(); ++it) {
            if (seen.insert((*it)[1]).second) {
                names.push_back((*it)[1]);
            }
        }
        return names;
    }

    // The script of the page, under its fingerprinted name.
    std::string appName() {
        for (const std::string& name : assetNames(get("/web/").reply.body)) {
            if (name.compare(0, 4, "app.") == 0) {
                return name;
            }
        }
        ADD_FAILURE() << "the page names no app.<fingerprint>.js";
        return "app.js";
    }
};

TEST_F(WebService, PageAndEveryAssetItNamesWithTypeValidatorsAndCaching) {
    const CurlResult page = get("/web/");
    ASSERT_EQ(page.reply.status, 200);
    EXPECT_EQ(header(page.reply, "content-type"), kPageType);
    EXPECT_EQ(header(page.reply, "cache-control"), "no-cache");
    EXPECT_NE(header(page.reply, "content-security-policy").find("default-src 'self'"),
              std::string::npos);
    EXPECT_EQ(header(page.reply, "server"), "quorlix");
    EXPECT_EQ(page.reply.body.find("<!doctype html>"), 0u);
    EXPECT_EQ(get("/web").reply.body, page.reply.body);
    EXPECT_EQ(get("//web//").reply.body, page.reply.body);

    // The type of each kind of asset, and whether its name carries a content fingerprint.
    const struct {
        std::regex name;
        const char* type;
        bool fingerprinted;
    } kinds[] = {
        {std::regex("style\\.[0-9a-f]{12}\\.css"), "text/css; charset=utf-8", true},
        {std::regex("app\\.[0-9a-f]{12}\\.js"), "text/javascript; charset=utf-8", true},
        {std::regex("hls\\.min\\.[0-9a-f]{12}\\.js"), "text/javascript; charset=utf-8", true},
        {std::regex("icon\\.[0-9a-f]{12}\\.svg"), "image/svg+xml", true},
        {std::regex("hls\\.js-LICENSE\\.txt"), "text/plain; charset=utf-8", false},
    };
    const std::vector<std::string> names = assetNames(page.reply.body);
    ASSERT_EQ(names.size(), std::size(kinds)) << page.reply.body;
    std::set<std::string> etags = {header(page.reply, "etag")};
    for (const std::string& name : names) {
        const auto kind = std::find_if(std::begin(kinds), std::end(kinds), [&](const auto& k) {
            return std::regex_match(name, k.name);
        });
        ASSERT_NE(kind, std::end(kinds)) << "unexpected asset name " << name;
        const CurlResult asset = get("/web/" + name);
        EXPECT_EQ(asset.reply.status, 200) << name;
        EXPECT_FALSE(asset.reply.body.empty()) << name;
        EXPECT_EQ(header(asset.reply, "content-type"), kind->type) << name;
        EXPECT_EQ(header(asset.reply, "x-content-type-options"), "nosniff") << name;
        EXPECT_EQ(header(asset.reply, "cache-control"),
                  kind->fingerprinted ? kImmutable : "no-cache")
            << name;
        EXPECT_EQ(header(asset.reply, "last-modified"), header(page.reply, "last-modified"))
            << name;
        EXPECT_TRUE(std::regex_match(header(asset.reply, "etag"), std::regex("\"[0-9a-f]{20}\"")))
            << name << ": " << header(asset.reply, "etag");
        etags.insert(header(asset.reply, "etag"));
        std::smatch print;
        if (kind->fingerprinted &&
            std::regex_search(name, print, std::regex("\\.([0-9a-f]{12})\\.[a-z]+$"))) {
            // The fingerprint is the start of the content's digest, which the ETag carries.
            EXPECT_EQ(header(asset.reply, "etag").substr(1, 12), print[1].str()) << name;
        }
    }
    EXPECT_EQ(etags.size(), names.size() + 1) << "every file has its own ETag";
    EXPECT_NE(get("/web/hls.js-LICENSE.txt").reply.body.find("Apache License"), std::string::npos);
    EXPECT_TRUE(std::regex_match(header(page.reply, "last-modified"),
                                 std::regex("[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} "
                                            "\\d\\d:\\d\\d:\\d\\d GMT")))
        << header(page.reply, "last-modified");
}

TEST_F(WebService, ConditionalRequestsAnswer304WithoutABody) {
    const CurlResult page = get("/web/");
    const std::string etag = header(page.reply, "etag");
    const std::string modified = header(page.reply, "last-modified");
    ASSERT_FALSE(etag.empty());
    ASSERT_FALSE(modified.empty());
    const struct {
        std::vector<std::string> headers;
        int status;
    } cases[] = {
        {{"If-None-Match: " + etag}, 304},
        {{"If-None-Match: W/" + etag}, 304},
        {{"If-None-Match: \"other\", " + etag}, 304},
        {{"If-None-Match: \"other\",W/" + etag + " "}, 304},
        {{"If-None-Match: *"}, 304},
        {{"If-None-Match: \"other\""}, 200},
        {{"If-None-Match: " + etag.substr(0, etag.size() - 2) + "\""}, 200},
        {{"If-Modified-Since: " + modified}, 304},
        {{"If-Modified-Since: Thu, 01 Jan 1998 00:00:00 GMT"}, 200},
        {{"If-Modified-Since: yesterday"}, 200},
        // The entity tag decides when both are sent.
        {{"If-None-Match: \"other\"", "If-Modified-Since: " + modified}, 200},
    };
    for (const auto& c : cases) {
        const std::string what = c.headers.back();
        const CurlResult reply = getWith("/web/", c.headers);
        EXPECT_EQ(reply.reply.status, c.status) << what;
        EXPECT_EQ(header(reply.reply, "etag"), etag) << what;
        EXPECT_EQ(header(reply.reply, "cache-control"), "no-cache") << what;
        EXPECT_EQ(reply.reply.body.empty(), c.status == 304) << what;
    }

    // An asset revalidates the same way.
    const std::string app = appName();
    const CurlResult first = get("/web/" + app);
    const CurlResult again =
        getWith("/web/" + app, {"If-None-Match: " + header(first.reply, "etag")});
    EXPECT_EQ(again.reply.status, 304) << app;
    EXPECT_EQ(header(again.reply, "cache-control"), kImmutable);
    EXPECT_EQ(again.reply.body, "");
}

TEST_F(WebService, EveryOtherRequestUnderWebIsAnEmpty200) {
    const std::string app = appName();
    const struct {
        std::vector<std::string> args;  // curl arguments before the URL
        std::string path;
    } cases[] = {
        {{}, "/web/x"},
        {{}, "/web/index.html"},
        {{}, "/web/app.js"},  // only the fingerprinted name is served
        {{}, "/web/" + app + "/more"},
        {{}, "/web/" + app.substr(0, app.size() - 1)},
        {{}, "/web/APP" + app.substr(3)},
        {{"-X", "POST"}, "/web"},
        {{"-X", "POST"}, "/web/" + app},
        {{"-X", "PUT"}, "/web/"},
        {{"-X", "OPTIONS"}, "/web/"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(at(c.path));
        const CurlResult reply = curl(args);
        const std::string what = (c.args.empty() ? "GET " : c.args[1] + " ") + c.path;
        EXPECT_EQ(reply.reply.status, 200) << what;
        EXPECT_EQ(reply.reply.body, "") << what;
        EXPECT_EQ(reply.reply.headers.count("content-type"), 0u) << what;
        EXPECT_EQ(reply.reply.headers.count("etag"), 0u) << what;
        EXPECT_EQ(header(reply.reply, "server"), "quorlix") << what;
    }
    EXPECT_EQ(get("/Web/").reply.status, 404);
}

TEST_F(WebService, HeadAnswersTheHeadersWithoutTheBody) {
    const CurlResult page = get("/web/");
    const CurlResult head = curl({"-I", at("/web/")});
    EXPECT_EQ(head.reply.status, 200);
    EXPECT_EQ(head.reply.body, "");
    EXPECT_EQ(header(head.reply, "content-type"), kPageType);
    EXPECT_EQ(header(head.reply, "etag"), header(page.reply, "etag"));
}

}  // namespace
