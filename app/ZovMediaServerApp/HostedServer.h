#pragma once
// The one media server the host program runs. AppDelegate creates it through a ServerFactory
// so that tests can hand in a fake; the program never deletes or stops it.

#include <functional>
#include <string>
#include <vector>

namespace zovapp {

// What a started server offers, for the line the program prints at start.
struct ServingReport {
    unsigned short httpPort = 8064;
    unsigned short discoveryPort = 8065;
    int httpError = 0;       // 0 when HTTP serves, else the system's reason (an errno value)
    int discoveryError = 0;  // the same for discovery
    std::vector<std::string> addresses;  // the machine's IPv4 addresses, loopback not included
};

class HostedServer {
public:
    virtual ~HostedServer() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    // What the last start() brought up.
    [[nodiscard]] virtual ServingReport report() const = 0;
};

// Returns a server that lives for the rest of the process (the caller never deletes it).
using ServerFactory = std::function<HostedServer*()>;

// The real server: a ZOVMediaServer with its default settings.
HostedServer* createMediaServer();

}  // namespace zovapp
