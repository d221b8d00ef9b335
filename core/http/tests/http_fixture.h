#pragma once
// An HttpServer on a free loopback port whose callback runs the handler the test sets.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <mutex>

#include "core/http/http_server.h"
#include "core/http/tests/http_test_support.h"

namespace ZovTest {

class HttpFixture : public ::testing::Test {
protected:
    using Handler = std::function<void(Network::IHttpRequestPtr)>;

    void SetUp() override { startServer(4); }

    void startServer(uint16_t threads) {
        mServer.reset();
        for (int attempt = 0; attempt < 5 && !mServer; ++attempt) {
            mPort = pickFreePort(SOCK_STREAM);
            try {
                mServer = std::make_unique<Network::HttpServer>(
                    "127.0.0.1", mPort, threads, &HttpFixture::onRequest, this,
                    Network::HttpServer::MethodPool{Network::IHttpRequest::GET,
                                                    Network::IHttpRequest::POST},
                    SIZE_MAX, SIZE_MAX);
            } catch (const std::exception&) {
                // Someone took the port between the probe and the bind: try another.
            }
        }
        ASSERT_TRUE(mServer);
    }

    void setHandler(Handler handler) {
        std::lock_guard<std::mutex> lock(mMutex);
        mHandler = std::move(handler);
    }

    std::string at(const std::string& path) const { return url(mPort, path); }

    static void onRequest(Network::IHttpRequestPtr request, void* self) {
        Handler handler;
        {
            auto* fixture = static_cast<HttpFixture*>(self);
            std::lock_guard<std::mutex> lock(fixture->mMutex);
            handler = fixture->mHandler;
        }
        if (handler) {
            handler(request);
        }
    }

    uint16_t mPort = 0;
    std::mutex mMutex;
    Handler mHandler;
    std::unique_ptr<Network::HttpServer> mServer;
};

}  // namespace ZovTest
