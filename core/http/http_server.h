#pragma once
// HttpServer: an HTTP/1.1 server over libevent's evhttp with a fixed number of service
// threads. The first thread binds the listening socket; the others accept on the same socket
// (each through its own duplicate of the descriptor, since freeing an evhttp closes the
// descriptors of its listeners). Every request is handed to the request callback on the
// thread whose event loop received it, so the callback runs on several threads at once and
// does its own locking. The constructor returns when every thread listens and throws when
// one could not start; destroying the server stops and joins every thread.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/http/irequest.h"
#include "core/http/non_copyable.h"

namespace Network {

class HttpServer final : private Common::NonCopyable {
public:
    using OnRequestFunc = std::function<void(IHttpRequestPtr, void*)>;
    using MethodPool = std::vector<IHttpRequest::Type>;

    // maxHeadersSize / maxBodySize: the largest size_t leaves libevent's default (no
    // limit). allowedMethods is only checked (OPTIONS throws "Method not allowed."): every
    // method reaches the callback.
    HttpServer(const std::string& address, uint16_t port, uint16_t threadCount,
               const OnRequestFunc& onRequest, void* userData, const MethodPool& allowedMethods,
               size_t maxHeadersSize, size_t maxBodySize);
    ~HttpServer();

private:
    struct StartState;
    using ThreadDeleter = void (*)(std::thread*);
    using ThreadPtr = std::unique_ptr<std::thread, ThreadDeleter>;

    // Clears the run flag when destroyed, before the threads declared ahead of it are joined.
    class RunFlagGuard {
    public:
        explicit RunFlagGuard(std::atomic<bool>* flag) : mFlag(flag) {}
        ~RunFlagGuard() { *mFlag = !*mFlag; }
        RunFlagGuard(const RunFlagGuard&) = delete;
        RunFlagGuard& operator=(const RunFlagGuard&) = delete;

    private:
        std::atomic<bool>* mFlag;
    };

    static void JoinAndDelete(std::thread* thread);
    void ServiceProc(StartState* start, const OnRequestFunc& onRequest, void* userData);

    std::atomic<bool> mIsRun{true};
    ThreadDeleter mThreadDeleter = &HttpServer::JoinAndDelete;
    std::vector<ThreadPtr> mThreads;
    RunFlagGuard mRunGuard{&mIsRun};
};

}  // namespace Network
