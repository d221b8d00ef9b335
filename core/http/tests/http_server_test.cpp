// The server: threads sharing one socket, error replies, start failures, bad input.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/foundation/tests/logcapture.h"
#include "core/http/tests/http_fixture.h"

namespace {

using Network::HttpRequestException;
using Network::HttpServer;
using Network::HttpServerException;
using Network::IHttpRequest;
using Network::IHttpRequestPtr;
using ZovTest::curl;
using ZovTest::HttpFixture;

using ServerTest = HttpFixture;

const std::string kInternalError =
    "500 <html><body><hr/><center><h1>500. Internal error.</center><hr/></h1></body></html>";

void noop(IHttpRequestPtr, void*) {}

std::unique_ptr<HttpServer> makeServer(uint16_t port, uint16_t threads,
                                       HttpServer::MethodPool methods = {IHttpRequest::GET}) {
    return std::make_unique<HttpServer>("127.0.0.1", port, threads, &noop, nullptr, methods,
                                        SIZE_MAX, SIZE_MAX);
}

TEST_F(ServerTest, SilentCallbackAnswers200WithEmptyReasonAndBody) {
    const auto reply = ZovTest::parseReply(
        ZovTest::rawExchange(mPort, "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 ");
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(ZovTest::header(reply, "content-length"), "0");
}

// The request's own failures are answered as they say; anything else a callback throws is a
// fault of the server, answered with the 500 page and said in one log line. What the callback
// wrote before it threw is not sent: the page is the whole body.
TEST_F(ServerTest, ThrownFailuresBecomeErrorPages) {
    const struct {
        std::function<void(IHttpRequestPtr)> handler;
        std::string statusLine;
        const char* logged;  // what the log line says, or null for none
    } cases[] = {
        {[](IHttpRequestPtr) {
             throw HttpRequestException(404, "Could not find content for uri.");
         },
         "HTTP/1.1 404 <html><body><hr/><center><h1>404. Could not find content for uri."
         "</center><hr/></h1></body></html>",
         nullptr},
        {[](IHttpRequestPtr) { throw HttpRequestException(403, "No."); },
         "HTTP/1.1 403 <html><body><hr/><center><h1>403. No.</center><hr/></h1></body></html>",
         nullptr},
        {[](IHttpRequestPtr) { throw HttpRequestException("Failed to make response."); },
         "HTTP/1.1 " + kInternalError, nullptr},
        {[](IHttpRequestPtr) { throw HttpServerException("x"); }, "HTTP/1.1 " + kInternalError,
         "A request for \"/\" failed inside the server: x"},
        {[](IHttpRequestPtr) { throw std::bad_alloc(); }, "HTTP/1.1 " + kInternalError,
         "A request for \"/\" failed inside the server: std::bad_alloc"},
        {[](IHttpRequestPtr) { throw 42; }, "HTTP/1.1 " + kInternalError,
         "A request for \"/\" failed inside the server: an exception of no known type"},
        {[](IHttpRequestPtr r) { (void)r->GetRequestType(); }, "HTTP/1.1 " + kInternalError,
         nullptr},
    };
    for (const auto& c : cases) {
        testsupport::LogCapture log;
        setHandler([&](IHttpRequestPtr request) {
            request->SetResponseString("partial");
            c.handler(request);
        });
        auto result = curl({"-X", "DELETE", at("/")});
        EXPECT_EQ(result.reply.statusLine, c.statusLine);
        EXPECT_EQ(result.reply.body.find("partial"), std::string::npos);
        EXPECT_EQ(result.reply.body.rfind("<HTML><HEAD>", 0), 0u) << result.reply.body;
        EXPECT_EQ(log.count("failed inside the server"), c.logged != nullptr ? 1u : 0u)
            << c.statusLine;
        if (c.logged != nullptr) {
            EXPECT_EQ(log.count(c.logged), 1u) << c.logged;
        }
    }
}

TEST_F(ServerTest, EveryMethodReachesTheCallback) {
    // CONNECT and TRACE as raw request lines; the others through curl.
    for (const char* method :
         {"GET", "POST", "PUT", "HEAD", "OPTIONS", "DELETE", "PATCH", "TRACE", "CONNECT"}) {
        std::atomic<int> calls{0};
        int type = -1;
        setHandler([&](IHttpRequestPtr request) {
            ++calls;
            type = request->GetRequestType();
        });
        const auto reply = ZovTest::parseReply(ZovTest::rawExchange(
            mPort, std::string(method) + " /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n"
                                         "Content-Length: 0\r\n\r\n"));
        EXPECT_EQ(calls, 1) << method;
        const std::string name(method);
        if (name == "DELETE" || name == "PATCH" || name == "TRACE" || name == "CONNECT") {
            EXPECT_EQ(reply.statusLine, "HTTP/1.1 " + kInternalError) << method;
        } else {
            EXPECT_EQ(reply.status, 200) << method;
        }
        if (name == "OPTIONS") {
            EXPECT_EQ(type, IHttpRequest::OPTIONS);
        }
    }
}

// A HEAD reply carries the headers of the GET, its Content-Length included, and no body
// bytes: nothing follows its head until the server closes the connection.
TEST_F(ServerTest, HeadStatesTheLengthAndSendsNoBody) {
    const struct {
        const char* what;
        std::function<void(IHttpRequestPtr)> handler;
        std::string length;  // of the HEAD reply; "" for none
    } cases[] = {
        {"body handed", [](IHttpRequestPtr r) { r->SetResponseString("hello"); }, "5"},
        {"length stated, no body",
         [](IHttpRequestPtr r) {
             if (r->GetRequestType() == IHttpRequest::HEAD) {
                 r->SetResponseAttr("Content-Length", "123456789012");
             } else {
                 r->SetResponseString("hello");
             }
         },
         "123456789012"},
        {"not modified",
         [](IHttpRequestPtr r) {
             r->SetResponseCode(304);
             r->SetResponseAttr("ETag", "\"t\"");
         },
         ""},
    };
    for (const auto& c : cases) {
        setHandler(c.handler);
        const std::string raw =
            ZovTest::rawExchange(mPort, "HEAD /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
        const size_t headEnd = raw.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos) << c.what << ": " << raw;
        const auto head = ZovTest::parseReply(raw.substr(0, headEnd + 4));
        EXPECT_EQ(ZovTest::header(head, "content-length"), c.length) << c.what;
        EXPECT_EQ(head.headers.count("content-length"), c.length.empty() ? 0u : 1u) << c.what;
        EXPECT_EQ(raw.substr(headEnd + 4), "") << c.what << ": bytes after the HEAD reply's head";
    }
}

TEST(HttpServerStart, OptionsIsNotAnAllowedMethod) {
    const int threads = ZovTest::countThreads();
    try {
        makeServer(ZovTest::pickFreePort(SOCK_STREAM), 2,
                   {IHttpRequest::GET, IHttpRequest::OPTIONS});
        FAIL() << "no exception";
    } catch (const HttpRequestException& e) {
        EXPECT_STREQ(e.what(), "Method not allowed.");
    }
    EXPECT_EQ(ZovTest::countThreads(), threads);
}

TEST(HttpServerStart, BusyPortFailsAndLeavesNoThread) {
    // A listener of our own holds the port.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(holder, 4), 0);
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    const uint16_t port = ntohs(addr.sin_port);

    auto first = makeServer(ZovTest::pickFreePort(SOCK_STREAM), 4);
    const int threads = ZovTest::countThreads();
    const int files = ZovTest::countOpenFiles();
    for (const char* address : {"127.0.0.1", "0.0.0.0"}) {
        try {
            HttpServer second(address, port, 4, &noop, nullptr, {IHttpRequest::GET}, SIZE_MAX,
                              SIZE_MAX);
            FAIL() << "no exception";
        } catch (const HttpServerException& e) {
            EXPECT_STREQ(e.what(), "Failed to bind server socket.");
            EXPECT_EQ(e.GetCode(), 0);
        }
        EXPECT_EQ(ZovTest::countThreads(), threads);
        EXPECT_EQ(ZovTest::countOpenFiles(), files);
    }
    close(holder);
}

TEST(HttpServerStart, ZeroThreadsListensNowhere) {
    const uint16_t port = ZovTest::pickFreePort(SOCK_STREAM);
    const int threads = ZovTest::countThreads();
    auto server = makeServer(port, 0);
    EXPECT_EQ(ZovTest::countThreads(), threads);
    EXPECT_EQ(ZovTest::rawExchange(port, "GET / HTTP/1.1\r\n\r\n"), "");
}

TEST(HttpServerStart, StartAndStopManyTimes) {
    const int threads = ZovTest::countThreads();
    const int files = ZovTest::countOpenFiles();
    const uint16_t port = ZovTest::pickFreePort(SOCK_STREAM);
    for (int round = 0; round < 10; ++round) {
        auto server = makeServer(port, 4);
        EXPECT_EQ(ZovTest::countThreads(), threads + 4);
        const auto reply = ZovTest::parseReply(
            ZovTest::rawExchange(port, "GET / HTTP/1.1\r\nConnection: close\r\n\r\n"));
        EXPECT_EQ(reply.status, 200) << round;
    }
    EXPECT_EQ(ZovTest::countThreads(), threads);
    EXPECT_EQ(ZovTest::countOpenFiles(), files);
}

TEST_F(ServerTest, FourRequestsRunInParallelOnFourThreads) {
    std::mutex mutex;
    std::condition_variable allIn;
    std::set<std::thread::id> threads;
    int waiting = 0;
    int peak = 0;
    setHandler([&](IHttpRequestPtr request) {
        std::unique_lock<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
        peak = std::max(peak, ++waiting);
        allIn.notify_all();
        // Holds its thread until all four are inside: only four threads at once get there.
        allIn.wait_for(lock, std::chrono::seconds(10), [&] { return peak == 4; });
        request->SetResponseString(peak == 4 ? "together" : "alone");
        --waiting;
    });
    // A thread that accepts takes every connection pending at that moment, so the clients
    // start one after another: each new one finds only the threads not yet held.
    std::vector<std::future<ZovTest::CurlResult>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::async(std::launch::async, [&] { return curl({at("/")}); }));
        std::unique_lock<std::mutex> lock(mutex);
        allIn.wait_for(lock, std::chrono::seconds(10), [&] { return peak >= i + 1; });
    }
    for (auto& client : clients) {
        EXPECT_EQ(client.get().reply.body, "together");
    }
    EXPECT_EQ(threads.size(), 4u);
    EXPECT_EQ(peak, 4);
}

TEST_F(ServerTest, BadInputIsAnsweredAndServingGoesOn) {
    std::atomic<int> calls{0};
    std::atomic<size_t> bodySize{0};
    setHandler([&](IHttpRequestPtr request) {
        ++calls;
        bodySize = request->GetContentSize();
        request->SetResponseString("ok");
    });
    const std::string hugeHeader = "X-Big: " + std::string(1 << 20, 'h') + "\r\n";
    const std::string hugeBody(16 << 20, 'b');
    const struct {
        std::string request;
        int status;  // 0: the connection is closed without a reply
        int calls;
        bool halfClose = false;
    } cases[] = {
        {"GARBAGE\r\n\r\n", 400, 0},
        {"GET\r\n\r\n", 400, 0},
        {"GET / HTTP/9.x\r\n\r\n", 400, 0},
        {"FOO / HTTP/1.1\r\nConnection: close\r\n\r\n", 200,
         1},  // unknown to us, passed on by libevent
        {"GET / HTTP/1.1\r\nno colon here\r\n\r\n", 400, 0},
        {"POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 400, 0},
        {"GET / HTTP/1.1\r\n" + hugeHeader + "Connection: close\r\n\r\n", 200, 1},
        {"POST / HTTP/1.1\r\nConnection: close\r\nContent-Length: " +
             std::to_string(hugeBody.size()) + "\r\n\r\n" + hugeBody,
         200, 1},
        {"POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\nshort", 0, 0, true},
        {std::string("GET /\0x HTTP/1.1\r\n\r\n", 20), 400, 0},
    };
    for (const auto& c : cases) {
        calls = 0;
        const auto reply = ZovTest::parseReply(ZovTest::rawExchange(mPort, c.request, c.halfClose));
        EXPECT_EQ(reply.status, c.status) << c.request.substr(0, 40);
        EXPECT_EQ(calls, c.calls) << c.request.substr(0, 40);
        const auto after = curl({at("/after")});
        EXPECT_EQ(after.reply.body, "ok");
    }
    EXPECT_EQ(bodySize, 0u);  // the last call was the plain GET
}

}  // namespace

namespace {

// Stopping with replies in flight: one still in the callback, one being written to a client
// that reads it slowly. Both arrive whole, and the stop returns without waiting for a poll
// or for idle connections.
TEST_F(ServerTest, StoppingFinishesTheRepliesInFlight) {
    const std::string big(32 << 20, 'b');
    std::atomic<int> inCallback{0};
    setHandler([&](IHttpRequestPtr request) {
        ++inCallback;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        request->SetResponseBuf(big.data(), big.size());
    });
    const uint16_t port = mPort;
    auto fetch = [port] {
        return ZovTest::parseReply(ZovTest::rawExchange(
            port, "GET /big HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
    };
    auto slowReader = std::async(std::launch::async, fetch);
    auto inCallbackReader = std::async(std::launch::async, [&] {
        while (inCallback < 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return fetch();
    });
    while (inCallback < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // An idle kept-alive connection must not hold the stop.
    const int idle = ZovTest::connectLoopback(mPort);
    ASSERT_GE(idle, 0);

    const auto start = std::chrono::steady_clock::now();
    mServer.reset();
    const auto stopTook = std::chrono::steady_clock::now() - start;
    for (auto* reader : {&slowReader, &inCallbackReader}) {
        const auto reply = reader->get();
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body.size(), big.size());
    }
    EXPECT_LT(stopTook, HttpServer::kStopDrainLimit);
    close(idle);
}

}  // namespace
