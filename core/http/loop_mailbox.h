#pragma once
// LoopMailbox: replies completed on other threads (IHttpRequest::Defer), handed back to the
// service thread whose event loop received their requests. Post() may be called from any
// thread; it wakes the loop, which delivers each reply on its own thread. Once the loop has
// ended (Close(), on the loop's thread), replies still waiting and any posted later are
// dropped without touching their requests, which libevent frees with their connections.
//
// Made and closed by a service thread; shared with the deferred replies of its requests, which
// may outlive the thread.

#include <event2/util.h>

#include <functional>
#include <utility>
#include <vector>

#include "core/foundation/mutex.h"
#include "core/http/reply.h"

struct event;
struct event_base;
struct evhttp_request;

namespace Network {

class LoopMailbox {
public:
    using Deliver = std::function<void(evhttp_request* request, Reply reply)>;

    // On the loop's thread, before the loop runs. deliver runs on that thread for each reply.
    LoopMailbox(event_base* base, Deliver deliver);
    ~LoopMailbox();
    LoopMailbox(const LoopMailbox&) = delete;
    LoopMailbox& operator=(const LoopMailbox&) = delete;

    // Any thread. False, with the reply dropped here, when the loop has stopped.
    bool Post(evhttp_request* request, Reply reply) EXCLUDES(mMutex);
    // On the loop's thread once the loop has ended.
    void Close() EXCLUDES(mMutex);

private:
    static void OnWake(evutil_socket_t, short, void* mailbox);
    void DeliverWaiting() EXCLUDES(mMutex);

    Mutex mMutex;
    std::vector<std::pair<evhttp_request*, Reply>> mWaiting GUARDED_BY(mMutex);
    bool mClosed GUARDED_BY(mMutex) = false;
    event* mWake = nullptr;  // the loop's, freed by Close()
    Deliver mDeliver;
};

}  // namespace Network
