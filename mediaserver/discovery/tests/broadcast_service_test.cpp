// The discovery responder on a free UDP port, asked by a real UDP socket.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/foundation/tests/logcapture.h"
#include "core/http/tests/http_test_support.h"
#include "mediaserver/discovery/ZOVBroadcastService.h"
#include "mediaserver/discovery/tests/UdpClient.h"

namespace {

using ZovTest::UdpClient;

// A started responder on a free port, answering already (the worker binds after start()
// returns).
std::unique_ptr<ZovBroadcastService> startResponder(uint16_t port, unsigned short httpPort) {
    auto responder = std::make_unique<ZovBroadcastService>(port);
    responder->mListeningPort = httpPort;
    EXPECT_TRUE(responder->start());
    UdpClient client;
    EXPECT_TRUE(client.askUntilAnswered(port, "ping").has_value());
    return responder;
}

class BroadcastServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        mPort = ZovTest::pickFreePort(SOCK_DGRAM);
        mResponder = startResponder(mPort, 8064);
    }

    uint16_t mPort = 0;
    UdpClient mClient;
    std::unique_ptr<ZovBroadcastService> mResponder;
};

const char kReply[] = "{\"port\":\"8064\",\"system\":\"linux\"}";

TEST_F(BroadcastServiceTest, AnswersAnyDatagramAndLogsIt) {
    const struct {
        std::string datagram;
        std::string logged;
    } cases[] = {
        {"hello", "hello"},
        {"", ""},
        {std::string(200, 'z'), std::string(99, 'z')},
        {"terminato", "terminato"},
        {"xterminator", "xterminator"},
        {std::string("a\nb\0c", 5), "a\\x0Ab\\x00c"},  // a client's bytes never make lines
    };
    for (const auto& c : cases) {
        testsupport::LogCapture log;
        const auto reply = mClient.ask(mPort, c.datagram);
        // The line is logged before the reply is sent.
        ASSERT_TRUE(reply.has_value()) << c.datagram;
        EXPECT_EQ(*reply, kReply);
        EXPECT_EQ(log.count("from 127.0.0.1:UDP" + std::to_string(mClient.localPort()) + " : \"" +
                            c.logged + "\""),
                  1u)
            << c.datagram;
    }
}

TEST_F(BroadcastServiceTest, TerminatorIsAnsweredAndEndsTheLoop) {
    for (const char* terminator : {"terminator", "terminatorX"}) {
        mPort = ZovTest::pickFreePort(SOCK_DGRAM);
        mResponder = startResponder(mPort, 8064);
        const auto reply = mClient.ask(mPort, terminator);
        ASSERT_TRUE(reply.has_value()) << terminator;
        EXPECT_EQ(*reply, kReply);
        EXPECT_FALSE(mClient.ask(mPort, "hello", 300).has_value()) << terminator;
        mResponder->stop();  // the loop has ended already: stop only joins
    }
}

TEST(BroadcastService, AnnouncesTheConfiguredPort) {
    const uint16_t port = ZovTest::pickFreePort(SOCK_DGRAM);
    auto responder = startResponder(port, 9000);
    UdpClient client;
    const auto reply = client.ask(port, "hello");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, "{\"port\":\"9000\",\"system\":\"linux\"}");
}

TEST(BroadcastService, StopEndsTheLoopAtAnyMoment) {
    const int threads = ZovTest::countThreads();
    const int files = ZovTest::countOpenFiles();
    for (int round = 0; round < 20; ++round) {
        const uint16_t port = ZovTest::pickFreePort(SOCK_DGRAM);
        ZovBroadcastService responder(port);
        responder.mListeningPort = 1;
        ASSERT_TRUE(responder.start());
        if (round % 2 == 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        responder.stop();
        EXPECT_EQ(ZovTest::countThreads(), threads) << round;
        UdpClient client;
        EXPECT_FALSE(client.ask(port, "hello", 50).has_value());
    }
    EXPECT_EQ(ZovTest::countOpenFiles(), files);
}

TEST(BroadcastService, BusyPortLeavesDiscoverySilent) {
    const uint16_t port = ZovTest::pickFreePort(SOCK_DGRAM);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
    {
        ZovBroadcastService responder(port);
        responder.mListeningPort = 8064;
        ASSERT_TRUE(responder.start());
        UdpClient client;
        // The datagram lands on the other socket; nobody answers.
        EXPECT_FALSE(client.ask(port, "hello", 300).has_value());
    }  // the worker has ended on its own; destruction joins it
    close(fd);
}

}  // namespace
