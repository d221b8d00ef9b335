// Wraps ZOVMediaServer so AppDelegate can be run against a fake server.
#include "app/ZovMediaServerApp/HostedServer.h"

#include "mediaserver/ZOVMediaServer.h"

namespace zovapp {
namespace {

class MediaServer final : public HostedServer {
public:
    void start() override { mServer.start(); }
    void stop() override { mServer.stop(); }

private:
    ZOVMediaServer mServer;
};

}  // namespace

HostedServer* createMediaServer() {
    // Lives until the process ends, with its threads; nothing ever deletes it.
    return new MediaServer();
}

}  // namespace zovapp
