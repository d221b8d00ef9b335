// The whole server with its defaults: HTTP on 8064, discovery on 8065. These tests hold the
// fixed ports and run one at a time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/foundation/tests/logcapture.h"
#include "core/http/tests/http_test_support.h"
#include "mediaserver/discovery/tests/UdpClient.h"
#include "mediaserver/server/ZOVMediaServer.h"

namespace {

bool portFree(int type, uint16_t port) {
    const int fd = socket(AF_INET, type, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any)) == 0;
    close(fd);
    return free;
}

std::optional<std::string> discover() {
    ZovTest::UdpClient client;
    return client.askUntilAnswered(8065, "hello");
}

class DefaultPortsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(portFree(SOCK_STREAM, 8064)) << "TCP port 8064 is taken by another process";
        ASSERT_TRUE(portFree(SOCK_DGRAM, 8065)) << "UDP port 8065 is taken by another process";
    }
    void servesHttpAndDiscovery();
    void busyHttpPortIsReportedAndDiscoveryStillAnnouncesIt();
};

// One test case for both situations: CTest does not hold its resource lock between the
// cases of one program here, so two cases would race for the ports.
TEST_F(DefaultPortsTest, DefaultsAndBusyHttpPort) {
    servesHttpAndDiscovery();
    busyHttpPortIsReportedAndDiscoveryStillAnnouncesIt();
}

void DefaultPortsTest::servesHttpAndDiscovery() {
    ZOVMediaServer server;
    server.start();
    const auto reply = discover();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, "{\"port\":\"8064\",\"system\":\"linux\"}");
    const auto info = ZovTest::curl({"http://127.0.0.1:8064/system/getSystemInfo"});
    EXPECT_EQ(info.reply.status, 200);
    EXPECT_NE(info.reply.body.find("\"listeningPort\":8064,"), std::string::npos);
}

void DefaultPortsTest::busyHttpPortIsReportedAndDiscoveryStillAnnouncesIt() {
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    // As the server binds: connections to 8064 that earlier tests closed may linger in
    // TIME_WAIT for a minute and must not keep the holder out.
    const int on = 1;
    setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(8064);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    {
        ZOVMediaServer server;
        testsupport::LogCapture log;
        server.start();
        EXPECT_EQ(log.count("Failed to bind server socket."), 1u);
        const auto reply = discover();
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(*reply, "{\"port\":\"8064\",\"system\":\"linux\"}");
    }
    close(holder);
}

}  // namespace
