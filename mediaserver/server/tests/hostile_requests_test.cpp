// Requests meant to hurt the server, against the whole server on loopback: oversized paths,
// headers and bodies, requests that never finish, methods it does not serve, crowds of silent
// connections. Each is answered or closed, logged at most once, and the server goes on
// serving; kept-alive requests are answered at once.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mediaserver/server/tests/ServerFixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using ZovTest::MediaServerFixture;

// One client connection on 127.0.0.1, with what it takes to see how the server ended it.
class RawClient {
public:
    explicit RawClient(uint16_t port) {
        mFd = ZovTest::connectLoopback(port);
        mConnected = mFd >= 0;
        sockaddr_in local{};
        socklen_t length = sizeof(local);
        if (mConnected && getsockname(mFd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
            mLocalPort = ntohs(local.sin_port);
        }
    }
    ~RawClient() {
        if (mFd >= 0) {
            close(mFd);
        }
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return mConnected; }
    uint16_t localPort() const { return mLocalPort; }

    // Sends what the server takes; a server that closes early only ends the sending.
    void send(const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(mFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += static_cast<size_t>(n);
        }
    }

    // Reads until the server closes or `limit` passes; true when it closed.
    bool readUntilClosed(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        char buffer[65536];
        while (Clock::now() < end) {
            pollfd wait{mFd, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (poll(&wait, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) {
                continue;
            }
            const ssize_t n = recv(mFd, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                return true;  // end of stream, or reset
            }
            mReceived.append(buffer, static_cast<size_t>(n));
        }
        return false;
    }

    // Reads one reply that states its length; false when none came within `limit`.
    bool readReply(std::chrono::milliseconds limit, ZovTest::HttpReply& reply) {
        const auto end = Clock::now() + limit;
        char buffer[65536];
        while (Clock::now() < end) {
            reply = ZovTest::parseReply(mReceived);
            const std::string length = ZovTest::header(reply, "content-length");
            if (reply.ok && !length.empty() &&
                reply.body.size() >= static_cast<size_t>(std::stoul(length))) {
                mReceived.erase(0, mReceived.size() - (reply.body.size() - std::stoul(length)));
                reply.body.resize(std::stoul(length));
                return true;
            }
            pollfd wait{mFd, POLLIN, 0};
            if (poll(&wait, 1, 100) <= 0) {
                continue;
            }
            const ssize_t n = recv(mFd, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                return false;
            }
            mReceived.append(buffer, static_cast<size_t>(n));
        }
        return false;
    }

    const std::string& received() const { return mReceived; }

private:
    int mFd = -1;
    bool mConnected = false;
    uint16_t mLocalPort = 0;
    std::string mReceived;
};

// Warning lines about this client written to the log file since `from`.
int logLinesAbout(uint16_t clientPort, std::streamoff from) {
    const std::string needle = " from 127.0.0.1:" + std::to_string(clientPort);
    int count = 0;
    for (const std::string& line : ZovTest::logLinesSince(from, needle)) {
        const size_t at = line.find(needle);
        if (line.find(" WARNING ") != std::string::npos &&
            !std::isdigit(static_cast<unsigned char>(line[at + needle.size()]))) {
            ++count;
        }
    }
    return count;
}

class HostileRequests : public MediaServerFixture {
protected:
    void configure(ZOVMediaServer& server) override {
        server.setIdleTimeout(std::chrono::seconds(1));
    }

    bool systemInfoAnswers() { return get("/system/getSystemInfo").reply.status == 200; }
};

std::string rawPost(const std::string& path, const std::string& body) {
    return "POST " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

const char kNulInPath[] = "GET /system/get\0SystemInfo HTTP/1.1\r\nConnection: close\r\n\r\n";

TEST_F(HostileRequests, EachIsAnsweredOrClosedAndServingGoesOn) {
    std::string manyHeaders = "GET /system/getSystemInfo HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < 100000; ++i) {
        manyHeaders += "a:\r\n";
    }
    manyHeaders += "\r\n";
    const std::string pathBody = "{\"path\":\"/nonexistent/" + std::string(20000, 'p') + "\"}";
    const struct {
        const char* what;
        std::string request;
        std::set<int> statuses;  // 0: closed without a reply
    } cases[] = {
        {"40 KB path",
         "GET /" + std::string(40000, 'a') + " HTTP/1.1\r\nConnection: close\r\n\r\n",
         {404}},
        {"1 MiB path", "GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\n\r\n", {400, 413}},
        {"300 KB header",
         "GET /system/getSystemInfo HTTP/1.1\r\nX-Big: " + std::string(300000, 'h') + "\r\n\r\n",
         {400, 413}},
        {"100,000 one-byte headers", manyHeaders, {400, 413}},
        {"5 MiB body", rawPost("/media/getMediaInfo", std::string(5 << 20, '{')), {413, 0}},
        {"body of 10,241 bytes", rawPost("/media/getMediaInfo", std::string(10241, ' ')), {404}},
        {"body of 1 MiB",
         rawPost("/media/getMediaInfo", pathBody + std::string((1 << 20) - pathBody.size(), ' ')),
         {404}},
        {"Content-Length beyond what is sent",
         "POST /media/getMediaInfo HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"path\":",
         {0}},
        {"headers that never end",
         "GET /system/getSystemInfo HTTP/1.1\r\nHost: 127.0.0.1\r\n",
         {0}},
        {"NUL in the path", std::string(kNulInPath, sizeof(kNulInPath) - 1), {400, 404}},
        {"malformed request line", "GET /system/getSystemInfo HTTP/1.1 extra\r\n\r\n", {400}},
        {"bytes that name no method", "\x80\xff /web HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", {500}},
        {"CONNECT", "CONNECT example.com:443 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", {500}},
        {"CONNECT to another host",
         "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com\r\n\r\n",
         {403}},
        {"unknown method", "BREW /system/getSystemInfo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", {500}},
    };
    for (const auto& c : cases) {
        const std::streamoff logFrom = ZovTest::logEnd();
        RawClient client(mHttpPort);
        ASSERT_TRUE(client.connected()) << c.what;
        client.send(c.request);
        // The idle limit is 1 s here: every case ends well within 10.
        EXPECT_TRUE(client.readUntilClosed(std::chrono::seconds(10))) << c.what;
        const auto reply = ZovTest::parseReply(client.received());
        const int status = reply.ok ? reply.status : 0;
        EXPECT_EQ(c.statuses.count(status), 1u) << c.what << ": " << reply.statusLine;
        if (reply.ok) {
            EXPECT_EQ(ZovTest::header(reply, "content-length"), std::to_string(reply.body.size()))
                << c.what;
        }
        EXPECT_LE(logLinesAbout(client.localPort(), logFrom), 1) << c.what;
        EXPECT_TRUE(systemInfoAnswers()) << "after " << c.what;
    }
}

// The transport waits for work instead of polling: a kept-alive request is answered as soon
// as it arrives. With a 100 ms poll the median would be near 100 ms; here it is far below.
TEST_F(HostileRequests, KeptAliveRequestsAreAnsweredWithoutWaitingForAPoll) {
    RawClient client(mHttpPort);
    ASSERT_TRUE(client.connected());
    std::vector<double> milliseconds;
    for (int i = 0; i < 40; ++i) {
        const auto start = Clock::now();
        client.send("GET /system/getSystemInfo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ZovTest::HttpReply reply;
        ASSERT_TRUE(client.readReply(std::chrono::seconds(5), reply)) << i;
        EXPECT_EQ(reply.status, 200);
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    EXPECT_LT(milliseconds[milliseconds.size() / 2], 50.0);
}

// Silent connections and requests stopped half-way hold nobody else up, and the idle limit
// closes them all.
TEST_F(HostileRequests, ManySilentConnectionsDoNotLockOthersOutAndAreClosed) {
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<RawClient>(mHttpPort));
        ASSERT_TRUE(idle.back()->connected()) << i;
        if (i % 2 == 1) {
            idle.back()->send(
                "POST /media/getMediaInfo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
                "50\r\n\r\n{\"pa");
        }
    }
    const auto start = Clock::now();
    EXPECT_TRUE(systemInfoAnswers());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    for (size_t i = 0; i < idle.size(); ++i) {
        EXPECT_TRUE(idle[i]->readUntilClosed(std::chrono::seconds(15))) << i;
        EXPECT_EQ(idle[i]->received(), "") << i;
    }
    EXPECT_TRUE(systemInfoAnswers());
}

}  // namespace
