// Wraps ZOVMediaServer so AppDelegate can be run against a fake server.
#include "app/ZovMediaServerApp/HostedServer.h"

#include <chrono>
#include <memory>

#include "app/ZovMediaServerApp/AppSettings.h"
#include "mediaserver/server/ZOVMediaServer.h"
#include "mediaserver/shares/ZOVSharedFolders.h"
#include "mediaserver/system/ZOVMachineInfo.h"

namespace zovapp {
namespace {

class MediaServer final : public HostedServer {
public:
    explicit MediaServer(const ServerOptions& options)
        : mShares(std::make_shared<const ZOVSharedFolders>(
              options.shares.empty() ? ZOVSharedFolders::defaults() : options.shares)) {
        mServer.setSharedFolders(mShares);
        mServer.setAllowedHosts(options.allowedHosts);
        if (options.cacheMaxAge) {
            mServer.setCacheMaxAge(std::chrono::seconds(*options.cacheMaxAge));
        }
    }

    void start() override {
        if (!mShares->empty()) {
            mServer.start();
        }
    }
    void stop() override { mServer.stop(); }
    ServingReport report() const override {
        ServingReport report;
        report.shares = mShares->shown();
        report.skippedShares = mShares->skipped();
        report.httpPort = mServer.listeningPort();
        report.discoveryPort = mServer.broadcastPort();
        report.httpError = mServer.startReport().httpError;
        report.discoveryError = mServer.startReport().discoveryError;
        for (const std::string& address : ZOVMachineInfo(0).getIpAddress()) {
            if (address != "localhost" && address.rfind("127.", 0) != 0) {
                report.addresses.push_back(address);
            }
        }
        return report;
    }

private:
    std::shared_ptr<const ZOVSharedFolders> mShares;
    ZOVMediaServer mServer;
};

}  // namespace

HostedServer* createMediaServer(const ServerOptions& options) {
    // Lives until the process ends, with its threads; nothing ever deletes it.
    return new MediaServer(options);
}

}  // namespace zovapp
