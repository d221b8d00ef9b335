// The request object, seen through real requests from curl and raw sockets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/http/tests/http_fixture.h"

namespace {

using Network::HttpRequestException;
using Network::IHttpRequest;
using Network::IHttpRequestPtr;
using ZovTest::curl;
using ZovTest::HttpFixture;

using RequestTest = HttpFixture;

// A GET of the raw request target; the status of the reply.
int getTarget(uint16_t port, const std::string& target) {
    return ZovTest::parseReply(
               ZovTest::rawExchange(
                   port, "GET " + target + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"))
        .status;
}

TEST_F(RequestTest, HeadersAreFoundWithoutRegardToCase) {
    std::string host, hostLower, custom, absent;
    setHandler([&](IHttpRequestPtr request) {
        host = request->GetHeaderAttr("Host");
        hostLower = request->GetHeaderAttr("host");
        custom = request->GetHeaderAttr("x-zov-test");
        absent = request->GetHeaderAttr("Referer");
    });
    auto result = curl({"-H", "X-Zov-Test: a b", at("/")});
    ASSERT_EQ(result.reply.status, 200);
    EXPECT_EQ(host, "127.0.0.1:" + std::to_string(mPort));
    EXPECT_EQ(hostLower, host);
    EXPECT_EQ(custom, "a b");
    EXPECT_EQ(absent, "");
}

TEST_F(RequestTest, ContentIsCopiedOrRemoved) {
    std::vector<std::string> log;
    setHandler([&](IHttpRequestPtr request) {
        char part[4] = {};
        log.push_back(std::to_string(request->GetContentSize()));
        request->GetContent(part, 3, false);
        log.push_back(part);
        log.push_back(std::to_string(request->GetContentSize()));
        request->GetContent(part, 3, true);
        log.push_back(std::to_string(request->GetContentSize()));
        char tooMany[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
        try {
            request->GetContent(tooMany, 4, false);
            log.push_back("no throw");
        } catch (const HttpRequestException& e) {
            log.push_back(e.what());
            log.push_back(std::string(tooMany, 8));
        }
        request->GetContent(part, 3, false);
        log.push_back(part);
    });
    const std::string body = "abcdef";
    auto result = curl({at("/")}, &body);
    ASSERT_EQ(result.reply.status, 200);
    EXPECT_EQ(log, (std::vector<std::string>{"6", "abc", "6", "3",
                                             "Required length of data buffer more than exists.",
                                             "xxxxxxxx", "def"}));
}

TEST_F(RequestTest, PathIsAsReceived) {
    const struct {
        const char* target;
        const char* path;
    } cases[] = {
        {"/media/vod/x/index.m3u8?t=1", "/media/vod/x/index.m3u8"},
        {"/a%20b/%2F", "/a%20b/%2F"},
        {"//system///getSystemInfo", "//system///getSystemInfo"},
        {"/", "/"},
        {"//x?y#z", "//x"},
        {"http://host:1/abs/path?q", "/abs/path"},
    };
    for (const auto& c : cases) {
        std::string path;
        setHandler([&](IHttpRequestPtr request) { path = request->GetPath(); });
        EXPECT_EQ(getTarget(mPort, c.target), 200) << c.target;
        EXPECT_EQ(path, c.path) << c.target;
    }
}

TEST_F(RequestTest, QueryParsing) {
    using Params = IHttpRequest::Params;
    const struct {
        const char* target;
        Params params;
    } cases[] = {
        {"/p?a=1&b", {{"a", "1"}, {"b", ""}}}, {"/p?a=1&a=2", {{"a", "2"}}},
        {"/p?x=1=2", {{"x", "1=2"}}},          {"/p?a%20b=c+d", {{"a%20b", "c+d"}}},
        {"/p?a=1&", {{"a", "1"}, {"", ""}}},   {"/p?", {{"", ""}}},
        {"/p?&&A=1", {{"", ""}, {"A", "1"}}},  {"/p", {}},
    };
    for (const auto& c : cases) {
        Params params{{"stale", "x"}};
        setHandler([&](IHttpRequestPtr request) { params = request->GetParams(); });
        EXPECT_EQ(getTarget(mPort, c.target), 200) << c.target;
        EXPECT_EQ(params, c.params) << c.target;
    }
}

TEST_F(RequestTest, BodySettersAppendInOrder) {
    char path[] = "/tmp/zov-http-file-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "<file>", 6), 6);
    close(fd);
    setHandler([&](IHttpRequestPtr request) {
        request->SetResponseString("100%s%d");
        std::string block = "<buf>";
        request->SetResponseBuf(block.data(), block.size());
        block.assign("XXXXX");  // the server keeps its own copy
        request->SetResponseBuf(block.data(), 0);
        request->SetResponseFile(path);
        request->SetResponseAttr("X-Twice", "1");
        request->SetResponseAttr("X-Twice", "2");
        request->SetResponseCode(203);
    });
    auto result = curl({at("/")});
    std::remove(path);
    EXPECT_EQ(result.reply.statusLine, "HTTP/1.1 203 ");
    EXPECT_EQ(result.reply.body, "100%s%d<buf><file>");
    EXPECT_EQ(result.reply.headers.count("x-twice"), 2u);
}

TEST_F(RequestTest, MissingFileAndNotFoundAnswer404) {
    const std::string reason =
        "404 <html><body><hr/><center><h1>404. Could not find content for uri.</center><hr/>"
        "</h1></body></html>";
    const std::vector<std::function<void(IHttpRequestPtr)>> handlers = {
        [](IHttpRequestPtr request) { request->SetResponseFile("/nonexistent/zov/file"); },
        [](IHttpRequestPtr request) { request->SetResponseNotFound(); },
    };
    for (const auto& handler : handlers) {
        setHandler(handler);
        auto result = curl({at("/")});
        EXPECT_EQ(result.reply.statusLine, "HTTP/1.1 " + reason);
    }
}

// The request's own line for the log: what the client sent, escaped and cut after 256 bytes
// with its whole length said, so that no client can write a line of its own or a long one.
TEST_F(RequestTest, RequestToString) {
    const std::string atLimit(256, 'b');
    const std::string overLimit(10241, 'c');
    const std::string forged = "x\n2030-01-01 00:00:00,000 ERROR forged";
    const struct {
        std::vector<std::string> args;
        const std::string* body;
        int code;
        std::string expected;
    } cases[] = {
        {{at("/system/getSystemInfo")},
         nullptr,
         200,
         "H - [GET] - [ /system/getSystemInfo ] - [  ] - [200 ]"},
        {{"-X", "OPTIONS", at("/x")}, nullptr, 200, "H - [OPTION] - [ /x ] - [  ] - [200 ]"},
        {{"-I", at("/h?q=1")}, nullptr, 404, "H - [HEAD] - [ /h ] - [  ] - [404 ]"},
        {{"-X", "PUT", at("/p")},
         &atLimit,
         200,
         "H - [PUT] - [ /p ] - [ " + atLimit + " ] - [200 ]"},
        {{at("/p")},
         &overLimit,
         500,
         "H - [POST] - [ /p ] - [ " + std::string(256, 'c') + "... (10241 bytes) ] - [500 ]"},
        {{at("/f")},
         &forged,
         200,
         "H - [POST] - [ /f ] - [ x\\x0A2030-01-01 00:00:00,000 ERROR forged ] - [200 ]"},
    };
    for (const auto& c : cases) {
        std::string text;
        size_t sizeAfter = 0;
        setHandler([&](IHttpRequestPtr request) {
            request->SetResponseCode(c.code);
            text = request->RequestToString();
            sizeAfter = request->GetContentSize();
        });
        std::vector<std::string> args = {"-H", "Host: H"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto result = curl(args, c.body);
        EXPECT_EQ(result.reply.status, c.code);
        EXPECT_EQ(text, c.expected);
        EXPECT_EQ(sizeAfter, c.body != nullptr ? c.body->size() : 0u);
    }
}

TEST_F(RequestTest, UnknownMethodsThrowWhenAsked) {
    for (const char* method : {"DELETE", "PATCH", "TRACE"}) {
        std::string message;
        setHandler([&](IHttpRequestPtr request) {
            try {
                (void)request->GetRequestType();
            } catch (const HttpRequestException& e) {
                message = e.what();
            }
            try {
                (void)request->RequestToString();
            } catch (const HttpRequestException& e) {
                message += e.what();
            }
        });
        auto result = curl({"-X", method, at("/")});
        EXPECT_EQ(result.reply.status, 200) << method;
        EXPECT_EQ(message, "Unknown request type.Unknown request type.") << method;
    }
}

// Bytes handed over by reference are sent as they are, and released exactly once: after they
// went out, when the client leaves before taking them, and at once when there are none.
TEST_F(RequestTest, BytesHandedByReferenceAreSentAndReleasedOnce) {
    struct Block {
        std::string bytes;
        std::atomic<int> releases{0};
    };
    static Block block;  // outlives any reply still held by the server
    block.bytes.assign(4 << 20, '\0');
    for (size_t i = 0; i < block.bytes.size(); ++i) {
        block.bytes[i] = static_cast<char>('a' + i % 23);
    }
    const auto release = [](const void* data, size_t size, void* context) {
        auto* owner = static_cast<Block*>(context);
        EXPECT_EQ(data, owner->bytes.data());
        EXPECT_TRUE(size == owner->bytes.size() || size == 0);
        owner->releases.fetch_add(1);
    };
    const auto releasesReach = [](int count) {
        for (int i = 0; i < 500 && block.releases.load() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return block.releases.load() == count;
    };
    setHandler([&](IHttpRequestPtr request) {
        const bool empty = request->GetPath() == "/empty";
        request->SetResponseRef(block.bytes.data(), empty ? 0 : block.bytes.size(), release,
                                &block);
    });

    const auto whole = curl({at("/whole")});
    EXPECT_EQ(whole.reply.status, 200);
    EXPECT_TRUE(whole.reply.body == block.bytes);
    EXPECT_TRUE(releasesReach(1));

    // A client that asks, reads a little and leaves.
    const int fd = ZovTest::connectLoopback(mPort);
    ASSERT_GE(fd, 0);
    const std::string ask = "GET /leave HTTP/1.1\r\nHost: h\r\n\r\n";
    ASSERT_EQ(write(fd, ask.data(), ask.size()), static_cast<ssize_t>(ask.size()));
    char some[1024];
    ASSERT_GT(read(fd, some, sizeof(some)), 0);
    close(fd);
    EXPECT_TRUE(releasesReach(2));

    const auto empty = curl({at("/empty")});
    EXPECT_EQ(empty.reply.status, 200);
    EXPECT_EQ(empty.reply.body, "");
    EXPECT_TRUE(releasesReach(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(block.releases.load(), 3);
}

}  // namespace
