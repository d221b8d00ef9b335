#pragma once
// HttpServer: an HTTP/1.1 server over libevent's evhttp with a fixed number of service
// threads. The first thread binds the listening socket; the others accept on the same socket
// (each through its own duplicate of the descriptor, since freeing an evhttp closes the
// descriptors of its listeners). Every request is handed to the request callback on the
// thread whose event loop received it, so the callback runs on several threads at once and
// does its own locking; a callback may also Defer() a request and complete its reply later
// from another thread (the reply goes back to the request's own loop). A request the
// server's RequestGate refuses is answered 403 without reaching the callback. Each thread waits in its event loop until there is work. The
// constructor returns when every thread listens and throws when one could not start;
// destroying the server stops and joins every thread.

#include <event2/util.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/http/irequest.h"
#include "core/http/non_copyable.h"
#include "core/http/request_gate.h"

namespace Network {

// How much of the clients' unfinished requests an HttpServer keeps (see ConnectionTable).
struct HeldRequests {
    // The most body bytes the callback reads of any request: a request whose body goes past
    // it is answered overStatus at once, without waiting for the rest, and its connection
    // closed. SIZE_MAX: bodies are kept whole.
    size_t bodyRead = SIZE_MAX;
    int overStatus = 413;
    // Bytes the unfinished requests of all connections may hold together; past it, the larger
    // ones are answered 503 and closed. SIZE_MAX: no bound.
    size_t together = SIZE_MAX;
};

class HttpServer final : private Common::NonCopyable {
public:
    using OnRequestFunc = std::function<void(IHttpRequestPtr, void*)>;
    using MethodPool = std::vector<IHttpRequest::Type>;

    // maxHeadersSize / maxBodySize: the largest size_t leaves libevent's default (no
    // limit); otherwise a request over either is refused by libevent (413) and its connection
    // closed. idleTimeout: a connection silent that long, or stopped in the middle of a
    // request, is closed; 0 keeps connections for ever. allowedMethods is only checked
    // (OPTIONS throws "Method not allowed."): every method reaches the callback. gate: what
    // it refuses is answered 403 with its one-line text, logged once per connection.
    // serverHeaders go on every reply the server sends (its error pages and refusals too),
    // each once. When the process runs out of descriptors, accepting pauses (AcceptGuard).
    HttpServer(const std::string& address, uint16_t port, uint16_t threadCount,
               const OnRequestFunc& onRequest, void* userData, const MethodPool& allowedMethods,
               size_t maxHeadersSize, size_t maxBodySize,
               std::chrono::seconds idleTimeout = std::chrono::seconds(0),
               RequestGate gate = RequestGate(), Reply::Headers serverHeaders = {},
               HeldRequests held = HeldRequests());
    // Stops accepting, lets every thread finish the replies it is writing (at most a few
    // seconds), then joins the threads.
    ~HttpServer();

    // How long a stopping thread waits for its replies in flight.
    static constexpr std::chrono::seconds kStopDrainLimit{5};

private:
    struct StartState;
    struct Loop;
    using ThreadDeleter = void (*)(std::thread*);
    using ThreadPtr = std::unique_ptr<std::thread, ThreadDeleter>;

    // Asks every running thread to stop, when destroyed: before the threads declared ahead
    // of it are joined.
    class StopGuard {
    public:
        explicit StopGuard(HttpServer* server) : mServer(server) {}
        ~StopGuard() { mServer->RequestStop(); }
        StopGuard(const StopGuard&) = delete;
        StopGuard& operator=(const StopGuard&) = delete;

    private:
        HttpServer* mServer;
    };

    static void JoinAndDelete(std::thread* thread);
    static void OnStopRequested(evutil_socket_t, short, void* loop);
    void ServiceProc(StartState* start, const OnRequestFunc& onRequest, void* userData);
    // Wakes every thread's loop so that it stops; safe from any thread, more than once.
    void RequestStop();

    const RequestGate mGate;
    const Reply::Headers mServerHeaders;
    std::atomic<size_t> mHeld{0};  // bytes the unfinished requests hold, on all threads
    std::atomic<bool> mIsRun{true};
    // The loops of the running threads, each registered from its thread's stack while it runs.
    std::mutex mLoopsMutex;
    std::vector<Loop*> mLoops;
    ThreadDeleter mThreadDeleter = &HttpServer::JoinAndDelete;
    std::vector<ThreadPtr> mThreads;
    StopGuard mStopGuard{this};
};

}  // namespace Network
