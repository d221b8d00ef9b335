#pragma once
// A started ZOVMediaServer on free loopback ports, and small helpers to talk to it.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "core/http/tests/http_test_support.h"
#include "mediaserver/server/ZOVMediaServer.h"
#include "mediaserver/shares/ZOVSharedFolders.h"

namespace ZovTest {

// Shared folders for a test server (ZOVMediaServer::setSharedFolders).
inline std::shared_ptr<const ZOVSharedFolders> sharing(const std::vector<std::string>& folders) {
    return std::make_shared<const ZOVSharedFolders>(folders);
}

class MediaServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        mHttpPort = pickFreePort(SOCK_STREAM);
        mUdpPort = pickFreePort(SOCK_DGRAM);
        mServer = std::make_unique<ZOVMediaServer>();
        mServer->setListeningPort(mHttpPort);
        mServer->setBroadcastPort(mUdpPort);
        configure(*mServer);
        mServer->start();
    }

    void TearDown() override { mServer.reset(); }

    // Called before start(): a test changes the server's settings here. Unless it shares
    // folders of its own, the server shares its defaults (/home and /media).
    virtual void configure(ZOVMediaServer& /*server*/) {}

    std::string at(const std::string& path) const { return url(mHttpPort, path); }

    CurlResult get(const std::string& path) { return curl({at(path)}); }
    CurlResult post(const std::string& path, const std::string& body) {
        return curl({at(path)}, &body);
    }

    uint16_t mHttpPort = 0;
    uint16_t mUdpPort = 0;
    std::unique_ptr<ZOVMediaServer> mServer;
};

}  // namespace ZovTest
