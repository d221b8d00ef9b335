#pragma once
// The one media server the host program runs. AppDelegate creates it through a ServerFactory
// so that tests can hand in a fake; the program never deletes or stops it.

#include <functional>

namespace zovapp {

class HostedServer {
public:
    virtual ~HostedServer() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// Returns a server that lives for the rest of the process (the caller never deletes it).
using ServerFactory = std::function<HostedServer*()>;

// The real server: a ZOVMediaServer with its default settings.
HostedServer* createMediaServer();

}  // namespace zovapp
