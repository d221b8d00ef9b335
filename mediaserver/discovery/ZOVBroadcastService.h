#pragma once
// ZovBroadcastService: the discovery responder. Every UDP datagram that reaches the
// discovery port is answered with {"port":"<HTTP port>","system":"linux"}; a datagram that
// starts with "terminator" also ends the responder's event loop. The loop runs on one
// worker thread. Owned by ZOVMediaServer; start(), stop() and the destructor belong to the
// owner's thread, the callback runs on the worker.

#include <event2/util.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/foundation/threads.h"

struct event_base;

class ZovBroadcastService {
public:
    explicit ZovBroadcastService(unsigned short port);
    // Stops the worker (see stop()) so that no thread outlives the object.
    ~ZovBroadcastService();

    ZovBroadcastService(const ZovBroadcastService&) = delete;
    ZovBroadcastService& operator=(const ZovBroadcastService&) = delete;

    // Starts the worker; true also when it runs already.
    [[nodiscard]] bool start();
    // After start(): waits until the worker has bound the discovery port or failed to;
    // 0 when it listens, else the system's reason (an errno value).
    [[nodiscard]] int waitForBind();
    // The worker: binds the UDP port and serves datagrams until the loop is broken.
    int onThreadProc(int index);
    static void onEventCallback(evutil_socket_t socket, short events, void* responder);
    // Sends the terminator datagram to the discovery port on the loopback address; gives up
    // silently.
    void terminateLoop();
    // Ends the loop (the terminator datagram, and directly, so a lost datagram cannot keep
    // it running), joins the worker and closes the socket.
    void stop();

    // The HTTP port announced; written by the owner before start().
    unsigned short mListeningPort = 0;

private:
    static constexpr int kBindPending = -1;
    void reportBind(int result);

    unsigned short mBroadcastPort;
    std::atomic<int> mSocket{-1};
    // Guards the hand-over of the event base between the worker and stop().
    std::mutex mLoopMutex;
    bool mStopRequested = false;
    int mBindResult = kBindPending;
    std::condition_variable mBindDone;
    std::atomic<event_base*> mEventBase{nullptr};
    Threads<ZovBroadcastService> mThreads{this};
};
