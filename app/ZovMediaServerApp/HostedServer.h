#pragma once
// The one media server the host program runs. AppDelegate creates it through a ServerFactory
// so that tests can hand in a fake; the program never deletes or stops it.

#include <functional>
#include <string>
#include <vector>

#include "app/ZovMediaServerApp/CommandLine.h"

namespace zovapp {

// What a started server offers, for the line the program prints at start.
struct ServingReport {
    unsigned short httpPort = 8064;
    unsigned short discoveryPort = 8065;
    int httpError = 0;       // 0 when HTTP serves, else the system's reason (an errno value)
    int discoveryError = 0;  // the same for discovery
    std::vector<std::string> addresses;  // the machine's IPv4 addresses, loopback not included
    std::vector<std::string> shares;     // the shared folders; none: nothing was started
    std::vector<std::string> skippedShares;  // folders asked for that could not be shared
};

class HostedServer {
public:
    virtual ~HostedServer() = default;
    // Starts the server, unless none of its shared folders exists.
    virtual void start() = 0;
    virtual void stop() = 0;
    // What the last start() brought up.
    [[nodiscard]] virtual ServingReport report() const = 0;
};

// Returns a server that lives for the rest of the process (the caller never deletes it).
using ServerFactory = std::function<HostedServer*()>;

// The real server: a ZOVMediaServer sharing the folders of `options` (each missing one is
// skipped with a log line), answering its extra host names, and giving caches its lifetime.
HostedServer* createMediaServer(const ServerOptions& options);

}  // namespace zovapp
