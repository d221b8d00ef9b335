// The web service over real HTTP: the page and the assets it names, their types and
// validators, conditional requests, gzip for clients that accept it, and the empty 200 of
// everything else under /web.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mediaserver/server/tests/ServerFixture.h"

namespace {

using ZovTest::curl;
using ZovTest::CurlResult;
using ZovTest::header;

const char kPageType[] = "text/html; charset=utf-8";
const char kImmutable[] = "public, max-age=31536000, immutable";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The file in the source tree that an asset is made from ("" for the page, which the build
// rewrites to name the fingerprinted assets).
std::string sourceOf(const std::string& name) {
    const char* root = std::getenv("ZOV_SOURCE_DIR");
    const std::string web = std::string(root != nullptr ? root : ".") + "/web/";
    const struct {
        std::regex name;
        std::string file;
    } sources[] = {
        {std::regex("style\\.[0-9a-f]{12}\\.css"), web + "style.css"},
        {std::regex("app\\.[0-9a-f]{12}\\.js"), web + "app.js"},
        {std::regex("list\\.[0-9a-f]{12}\\.js"), web + "list.js"},
        {std::regex("icon\\.[0-9a-f]{12}\\.svg"), web + "icon.svg"},
        {std::regex("hls\\.min\\.[0-9a-f]{12}\\.js"), web + "node_modules/hls.js/dist/hls.min.js"},
        {std::regex("hls\\.js-LICENSE\\.txt"), web + "node_modules/hls.js/LICENSE"},
    };
    for (const auto& source : sources) {
        if (std::regex_match(name, source.name)) {
            return source.file;
        }
    }
    return std::string();
}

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
        {std::regex("list\\.[0-9a-f]{12}\\.js"), "text/javascript; charset=utf-8", true},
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

TEST_F(WebService, TextAssetsGoGzipCompressedToClientsThatAcceptIt) {
    const CurlResult page = get("/web/");
    std::vector<std::string> names = assetNames(page.reply.body);
    names.insert(names.begin(), "");
    for (const std::string& name : names) {
        const std::string path = "/web/" + name;
        const CurlResult plain = get(path);
        // curl asks for gzip and decompresses what it gets.
        const CurlResult packed = curl({"--compressed", at(path)});
        ASSERT_EQ(packed.reply.status, 200) << path;
        EXPECT_EQ(header(packed.reply, "content-encoding"), "gzip") << path;
        EXPECT_EQ(header(packed.reply, "vary"), "Accept-Encoding") << path;
        EXPECT_EQ(header(plain.reply, "vary"), "Accept-Encoding") << path;
        EXPECT_EQ(header(plain.reply, "content-encoding"), "") << path;
        EXPECT_EQ(packed.reply.body, plain.reply.body) << path;
        const std::string source = sourceOf(name);
        if (!source.empty()) {
            const std::string original = readFile(source);
            ASSERT_FALSE(original.empty()) << source;
            EXPECT_TRUE(packed.reply.body == original) << path << " differs from " << source;
        }
        EXPECT_EQ(header(packed.reply, "content-type"), header(plain.reply, "content-type"));
        EXPECT_EQ(header(packed.reply, "cache-control"), header(plain.reply, "cache-control"));

        // Each form is its own representation: its own strong ETag, revalidated on its own.
        const std::string plainTag = header(plain.reply, "etag");
        const std::string packedTag = header(packed.reply, "etag");
        EXPECT_TRUE(std::regex_match(packedTag, std::regex("\"[0-9a-f]{20}\""))) << packedTag;
        EXPECT_NE(packedTag, plainTag) << path;
        const struct {
            const char* acceptEncoding;
            std::string tag;
            int status;
            std::string etag;
        } revalidations[] = {
            {"gzip", packedTag, 304, packedTag},
            {"gzip", plainTag, 200, packedTag},
            {"identity", plainTag, 304, plainTag},
            {"identity", packedTag, 200, plainTag},
        };
        for (const auto& r : revalidations) {
            const CurlResult again = getWith(
                path, {std::string("Accept-Encoding: ") + r.acceptEncoding, "If-None-Match: " + r.tag});
            EXPECT_EQ(again.reply.status, r.status) << path << " " << r.acceptEncoding << " " << r.tag;
            EXPECT_EQ(header(again.reply, "etag"), r.etag) << path << " " << r.acceptEncoding;
            EXPECT_EQ(header(again.reply, "vary"), "Accept-Encoding") << path;
        }
    }

    // Which Accept-Encoding headers get gzip.
    const struct {
        const char* acceptEncoding;
        bool gzip;
    } cases[] = {
        {"gzip", true},
        {"GZip", true},
        {"x-gzip", true},
        {"deflate, gzip;q=0.5, br", true},
        {"gzip ; q=1.0", true},
        {"*", true},
        {"identity, *;q=0.1", true},
        {"gzip;q=0", false},
        {"gzip;q=0, *", false},
        {"*;q=0", false},
        {"identity", false},
        {"br, deflate", false},
        {"gzip;q=x", false},
        {"gzip;level=9", false},
        {"", false},
    };
    const std::string app = "/web/" + appName();
    const size_t plainSize = get(app).reply.body.size();
    for (const auto& c : cases) {
        const CurlResult reply = getWith(app, {std::string("Accept-Encoding: ") + c.acceptEncoding});
        EXPECT_EQ(header(reply.reply, "content-encoding"), c.gzip ? "gzip" : "")
            << c.acceptEncoding;
        EXPECT_EQ(reply.reply.body.size() < plainSize, c.gzip) << c.acceptEncoding;
        if (c.gzip) {
            // The gzip magic number (RFC 1952).
            EXPECT_EQ(reply.reply.body.compare(0, 2, "\x1f\x8b"), 0) << c.acceptEncoding;
        }
    }

    // HEAD: the headers of the compressed form, without a body.
    const CurlResult head = curl({"-I", "-H", "Accept-Encoding: gzip", at(app)});
    EXPECT_EQ(head.reply.status, 200);
    EXPECT_EQ(head.reply.body, "");
    EXPECT_EQ(header(head.reply, "content-encoding"), "gzip");
    EXPECT_EQ(header(head.reply, "etag"),
              header(getWith(app, {"Accept-Encoding: gzip"}).reply, "etag"));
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
        {{}, "/web/details"},  // the details answer only a POST
        {{"-X", "POST"}, "/web/details/more"},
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
