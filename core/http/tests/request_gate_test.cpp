// The request gate: which Host and Origin values reach the services, what a refusal says,
// and the same through a running server (403, the text, one log line per connection).
#include "core/http/request_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "core/http/http_server.h"
#include "core/http/log_text.h"
#include "core/http/tests/http_test_support.h"

namespace {

using Network::RequestGate;

TEST(RequestGate, SplitAuthority) {
    const struct {
        const char* authority;
        bool ok;
        const char* host;
        const char* port;
    } cases[] = {
        {"127.0.0.1:8064", true, "127.0.0.1", "8064"},
        {"[::1]:8064", true, "[::1]", "8064"},
        {"[::1]", true, "[::1]", ""},
        {"[fe80::1:2]:1", true, "[fe80::1:2]", "1"},
        {"Media.Example", true, "Media.Example", ""},
        {"my_box-2.lan:65535", true, "my_box-2.lan", "65535"},
        {"", false, "", ""},
        {"::1", false, "", ""},
        {"[::1", false, "", ""},
        {"[::1]x", false, "", ""},
        {"[zz]", false, "", ""},
        {"[fe80::1%25eth0]", false, "", ""},
        {"a b", false, "", ""},
        {"h:", false, "", ""},
        {":80", false, "", ""},
        {"h:80x", false, "", ""},
        {"h:65536", false, "", ""},
        {"h:123456", false, "", ""},
        {"h/x", false, "", ""},
        {"h@evil", false, "", ""},
    };
    for (const auto& c : cases) {
        std::string host = "unchanged";
        std::string port = "unchanged";
        EXPECT_EQ(RequestGate::SplitAuthority(c.authority, host, port), c.ok) << c.authority;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.authority;
            EXPECT_EQ(port, c.port) << c.authority;
        } else {
            EXPECT_EQ(host, "unchanged") << c.authority;
        }
    }
}

TEST(RequestGate, HostValues) {
    const RequestGate gate({"Box", "media.example."});
    const struct {
        std::vector<std::string> hosts;
        bool admitted;
    } cases[] = {
        {{}, true},  // HTTP/1.0 without Host
        {{"127.0.0.1:8064"}, true},
        {{"192.168.1.20"}, true},
        {{"[::1]:8064"}, true},
        {{"[2001:db8::7]"}, true},
        {{"localhost"}, true},
        {{"LocalHost:8064"}, true},
        {{"localhost."}, true},
        {{"box"}, true},
        {{"BOX.:80"}, true},
        {{"media.example:8064"}, true},
        {{"evil.example"}, false},
        {{"evil.example:8064"}, false},
        {{"127.0.0.1.evil.example"}, false},
        {{"localhost.evil.example"}, false},
        {{"box.evil.example"}, false},
        {{"1.2.3"}, false},
        {{"0x7f000001"}, false},
        {{""}, false},
        {{"127.0.0.1 :8064"}, false},
        {{"a b"}, false},
        {{"127.0.0.1", "127.0.0.1"}, false},
        {{"127.0.0.1", "evil.example"}, false},
    };
    for (const auto& c : cases) {
        RequestGate::Head head;
        head.hosts = c.hosts;
        const RequestGate::Verdict verdict = gate.Check(head);
        const std::string what = c.hosts.empty() ? "(none)" : c.hosts[0];
        EXPECT_EQ(verdict.admitted, c.admitted) << what;
        EXPECT_EQ(verdict.body.empty(), c.admitted) << what;
        EXPECT_EQ(verdict.reason.empty(), c.admitted) << what;
        EXPECT_EQ(verdict.body.find('\n'), std::string::npos) << what;
    }
    // A default gate screens nothing.
    RequestGate::Head evil;
    evil.hosts = {"evil.example", ""};
    EXPECT_FALSE(RequestGate().Screens());
    EXPECT_TRUE(RequestGate().Check(evil).admitted);
}

TEST(RequestGate, RefusalsNameWhatWasRefused) {
    const RequestGate gate(std::vector<std::string>{});
    const struct {
        std::vector<std::string> hosts;
        const char* body;
        const char* reason;
    } cases[] = {
        {{"evil.example:8064"},
         "This server does not answer to evil.example; open it by its address or start it with "
         "--allow-host evil.example",
         "Host \"evil.example:8064\" names neither an address, this machine, nor an allowed name"},
        {{""}, "This server does not answer to an empty Host", "an empty Host"},
        {{"a\r\x01\"b"},
         "This server does not answer to the Host \"a\\x0D\\x01\\\"b\"",
         "Host \"a\\x0D\\x01\\\"b\" is not a host name or address"},
        {{"a", "b"}, "This server answers only requests with one Host header", "2 Host headers"},
    };
    for (const auto& c : cases) {
        RequestGate::Head head;
        head.hosts = c.hosts;
        const RequestGate::Verdict verdict = gate.Check(head);
        EXPECT_EQ(verdict.body, c.body);
        EXPECT_EQ(verdict.reason, c.reason);
    }
}

// Same-origin pages, clients that send no Origin and requests other than POST pass; a POST
// from a page of another origin (another host, port or no origin at all) does not.
TEST(RequestGate, OriginOfPosts) {
    const RequestGate gate({"media.example"});
    const struct {
        bool post;
        std::vector<std::string> hosts;
        std::vector<std::string> origins;
        bool admitted;
    } cases[] = {
        {true, {"127.0.0.1:8064"}, {}, true},
        {true, {"127.0.0.1:8064"}, {"http://127.0.0.1:8064"}, true},
        {true, {"localhost:8064"}, {"http://LOCALHOST:8064"}, true},
        {true, {"[::1]:8064"}, {"http://[::1]:8064"}, true},
        {true, {"media.example"}, {"http://media.example"}, true},
        {true, {"media.example:80"}, {"http://media.example"}, true},
        {true, {"media.example"}, {"https://media.example"}, true},  // behind a TLS proxy
        {true, {"media.example"}, {"https://media.example:443"}, true},
        {false, {"127.0.0.1:8064"}, {"http://evil.example"}, true},
        {true, {"127.0.0.1:8064"}, {"http://127.0.0.1:9000"}, false},
        {true, {"127.0.0.1:8064"}, {"http://127.0.0.1"}, false},
        {true, {"127.0.0.1:8064"}, {"http://localhost:8064"}, false},
        {true, {"127.0.0.1:8064"}, {"http://evil.example:8064"}, false},
        {true, {"127.0.0.1:8064"}, {"null"}, false},
        {true, {"127.0.0.1:8064"}, {"file://"}, false},
        {true, {"127.0.0.1:8064"}, {"http://127.0.0.1:8064/x"}, false},
        {true, {"media.example"}, {"http://media.example:8080"}, false},
        {true, {"127.0.0.1:8064"}, {"http://127.0.0.1:8064", "http://127.0.0.1:8064"}, false},
        {true, {}, {"http://127.0.0.1:8064"}, false},
    };
    for (const auto& c : cases) {
        RequestGate::Head head;
        head.post = c.post;
        head.hosts = c.hosts;
        head.origins = c.origins;
        const RequestGate::Verdict verdict = gate.Check(head);
        const std::string what = (c.origins.empty() ? "(none)" : c.origins[0]) + " to " +
                                 (c.hosts.empty() ? "(none)" : c.hosts[0]);
        EXPECT_EQ(verdict.admitted, c.admitted) << what;
        if (!c.admitted) {
            EXPECT_NE(verdict.body.find("(Origin " + Network::LogText(c.origins[0]) + ")"),
                      std::string::npos)
                << verdict.body;
        }
    }
}

TEST(LogText, QuotesEscapesAndCuts) {
    const struct {
        std::string text;
        size_t limit;
        const char* line;
    } cases[] = {
        {"/home/Amélie.mp4", 256, "\"/home/Amélie.mp4\""},
        {"a\nb\r\x7f", 256, "\"a\\x0Ab\\x0D\\x7F\""},
        {"q\"\\", 256, "\"q\\\"\\\\\""},
        {"abcdef", 3, "\"abc...\" (6 bytes)"},
        // A stray byte, a cut sequence and an overlong form are escaped; a sequence is never
        // split by the cut.
        {"a\xE9" "b", 256, "\"a\\xE9b\""},
        {"\xE2\x82", 256, "\"\\xE2\\x82\""},
        {"\xC0\xAF", 256, "\"\\xC0\\xAF\""},
        {"\xED\xA0\x80", 256, "\"\\xED\\xA0\\x80\""},
        {"ab\xE2\x82\xAC", 4, "\"ab...\" (5 bytes)"},
        {"\x1B[31m\n2030-01-01 00:00:00,000 ERROR x", 256,
         "\"\\x1B[31m\\x0A2030-01-01 00:00:00,000 ERROR x\""},
        {"", 256, "\"\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Network::LogText(c.text, c.limit), c.line);
    }
}

// Through a server: a refused request never reaches the callback, is answered 403 with the
// refusal's line as text/plain and the gate's headers, also on a kept-alive connection and
// to HEAD and CONNECT, and is logged once per connection.
TEST(RequestGateServer, RefusedRequestsAreAnswered403AndLoggedOncePerConnection) {
    std::atomic<int> calls{0};
    Network::RequestGate gate({"box"});
    gate.AddRefusalHeader("X-Stamp", "zov");
    const uint16_t port = ZovTest::pickFreePort(SOCK_STREAM);
    auto server = std::make_unique<Network::HttpServer>(
        "127.0.0.1", port, 2,
        [&calls](Network::IHttpRequestPtr request, void*) {
            ++calls;
            request->SetResponseString("served");
        },
        nullptr, Network::HttpServer::MethodPool{Network::IHttpRequest::GET}, SIZE_MAX, SIZE_MAX,
        std::chrono::seconds(0), gate);
    const std::string refusal =
        "This server does not answer to evil.example; open it by its address or start it with "
        "--allow-host evil.example\n";
    const struct {
        const char* what;
        std::string request;
        std::vector<int> statuses;
        int calls;
    } cases[] = {
        {"two refused on one connection",
         "GET /a HTTP/1.1\r\nHost: evil.example\r\n\r\n"
         "GET /b HTTP/1.1\r\nHost: evil.example:8064\r\nConnection: close\r\n\r\n",
         {403, 403},
         0},
        {"refused, then admitted on one connection",
         "GET /a HTTP/1.1\r\nHost: evil.example\r\n\r\n"
         "GET /b HTTP/1.1\r\nHost: box\r\nConnection: close\r\n\r\n",
         {403, 200},
         1},
        {"HEAD", "HEAD /a HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n", {403}, 0},
        {"CONNECT",
         "CONNECT evil.example:443 HTTP/1.1\r\nHost: evil.example:443\r\n\r\n",
         {403},
         0},
        {"POST from another origin",
         "POST /a HTTP/1.1\r\nHost: box\r\nOrigin: http://evil.example\r\nContent-Length: 0\r\n"
         "Connection: close\r\n\r\n",
         {403},
         0},
        {"HTTP/1.0 without Host", "GET /a HTTP/1.0\r\n\r\n", {200}, 1},
    };
    for (const auto& c : cases) {
        calls = 0;
        const std::streamoff from = ZovTest::logEnd();
        uint16_t client = 0;
        const auto replies =
            ZovTest::parseReplies(ZovTest::exchangeUntilClosed(port, c.request, &client));
        ASSERT_EQ(replies.size(), c.statuses.size()) << c.what;
        bool refused = false;
        for (size_t i = 0; i < replies.size(); ++i) {
            const ZovTest::HttpReply& reply = replies[i];
            EXPECT_EQ(reply.status, c.statuses[i]) << c.what;
            if (reply.status != 403) {
                EXPECT_EQ(reply.body, "served") << c.what;
                continue;
            }
            refused = true;
            EXPECT_EQ(reply.statusLine, "HTTP/1.1 403 Forbidden") << c.what;
            EXPECT_EQ(ZovTest::header(reply, "content-type"), "text/plain; charset=utf-8");
            EXPECT_EQ(ZovTest::header(reply, "x-stamp"), "zov") << c.what;
            if (std::string(c.what) == "HEAD") {
                EXPECT_EQ(reply.body, "");
            } else if (std::string(c.what) != "POST from another origin") {
                EXPECT_EQ(reply.body, refusal) << c.what;
                EXPECT_EQ(ZovTest::header(reply, "content-length"), std::to_string(refusal.size()));
            }
        }
        EXPECT_EQ(calls, c.calls) << c.what;
        const auto lines = ZovTest::logLinesSince(
            from, "Refused a request from 127.0.0.1:" + std::to_string(client) + " (403): ");
        EXPECT_EQ(lines.size(), refused ? 1u : 0u) << c.what;
    }
}

}  // namespace
