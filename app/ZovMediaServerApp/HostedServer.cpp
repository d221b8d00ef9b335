// Wraps ZOVMediaServer so AppDelegate can be run against a fake server.
#include "app/ZovMediaServerApp/HostedServer.h"

#include "core/ZOVUtils.h"
#include "mediaserver/ZOVMediaServer.h"

namespace zovapp {
namespace {

class MediaServer final : public HostedServer {
public:
    void start() override { mServer.start(); }
    void stop() override { mServer.stop(); }
    ServingReport report() const override {
        ServingReport report;
        report.httpPort = mServer.listeningPort();
        report.discoveryPort = mServer.broadcastPort();
        report.httpError = mServer.startReport().httpError;
        report.discoveryError = mServer.startReport().discoveryError;
        for (const std::string& address : ZOVUtils::getIpAddress()) {
            if (address != "localhost" && address.rfind("127.", 0) != 0) {
                report.addresses.push_back(address);
            }
        }
        return report;
    }

private:
    ZOVMediaServer mServer;
};

}  // namespace

HostedServer* createMediaServer() {
    // Lives until the process ends, with its threads; nothing ever deletes it.
    return new MediaServer();
}

}  // namespace zovapp
