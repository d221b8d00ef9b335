#include "core/http/http_server.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/http.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>

#include "core/http/event_threads.h"
#include "core/http/http_request.h"

namespace Network {

namespace {

constexpr auto kIdleSleep = std::chrono::milliseconds(100);
constexpr ev_uint16_t kAllMethods = 0xFFFF;
// libevent hands the socket at most 16 KiB per write by default, so a 10-second segment took
// some 500 writes and as many polls. With a larger limit each write takes whatever the
// socket accepts at that moment.
constexpr size_t kMaxSingleWrite = 16 * 1024 * 1024;

// Lives on a service thread's stack for the thread's whole life.
struct RequestContext {
    HttpServer::OnRequestFunc callback;
    bool* processed;
    void* userData;
};

std::string ErrorText(int code, const char* message) {
    return "<html><body><hr/><center><h1>" + std::to_string(code) + ". " + message +
           "</center><hr/></h1></body></html>";
}

void SendInternalError(evhttp_request* req) {
    evhttp_send_error(req, 500, ErrorText(500, "Internal error.").c_str());
}

// The generic evhttp callback: every complete request of one service thread.
void OnRawRequest(evhttp_request* req, void* arg) {
    auto* context = static_cast<RequestContext*>(arg);
    if (evhttp_connection* connection = evhttp_request_get_connection(req)) {
        (void)bufferevent_set_max_single_write(evhttp_connection_get_bufferevent(connection),
                                               kMaxSingleWrite);
    }
    try {
        auto request = std::make_shared<HttpRequest>(req);
        context->callback(request, context->userData);
        evbuffer* output = evhttp_request_get_output_buffer(req);
        if (output == nullptr) {
            throw HttpRequestException("Failed to get output buffer.");
        }
        evhttp_send_reply(req, request->GetResponseCode(), "", output);
    } catch (const HttpRequestException& e) {
        if (e.GetCode() != 0) {
            evhttp_send_error(req, e.GetCode(), ErrorText(e.GetCode(), e.what()).c_str());
        } else {
            SendInternalError(req);
        }
    } catch (...) {
        // Anything else a callback throws is a server fault: answer it rather than let it
        // unwind through libevent's C frames.
        SendInternalError(req);
    }
    *context->processed = true;
}

struct EventBaseDeleter {
    void operator()(event_base* base) const { event_base_free(base); }
};
struct EvhttpDeleter {
    void operator()(evhttp* http) const { evhttp_free(http); }
};

}  // namespace

// Values on the constructor's stack that one starting thread at a time uses, until it
// reports ready or failed.
struct HttpServer::StartState {
    StartState(const std::string& address, uint16_t port, size_t maxHeadersSize, size_t maxBodySize)
        : address(address), port(port), maxHeadersSize(maxHeadersSize), maxBodySize(maxBodySize) {}

    const std::string& address;
    uint16_t port;
    size_t maxHeadersSize;
    size_t maxBodySize;
    int sharedSocket = -1;
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    std::exception_ptr failure;
};

void HttpServer::JoinAndDelete(std::thread* thread) {
    if (thread->joinable()) {
        thread->join();
    }
    delete thread;
}

HttpServer::HttpServer(const std::string& address, uint16_t port, uint16_t threadCount,
                       const OnRequestFunc& onRequest, void* userData,
                       const MethodPool& allowedMethods, size_t maxHeadersSize,
                       size_t maxBodySize) {
    for (IHttpRequest::Type method : allowedMethods) {
        if (method != IHttpRequest::HEAD && method != IHttpRequest::GET &&
            method != IHttpRequest::PUT && method != IHttpRequest::POST) {
            throw HttpRequestException("Method not allowed.");
        }
    }
    // Every base of the process is made thread-aware, so one discovery loop can be woken
    // from another thread whatever was created first.
    UseEventThreads();
    StartState start(address, port, maxHeadersSize, maxBodySize);
    std::vector<ThreadPtr> threads;
    threads.reserve(threadCount);
    for (uint16_t i = 0; i < threadCount; ++i) {
        std::unique_lock<std::mutex> lock(start.mutex);
        start.ready = false;
        try {
            threads.emplace_back(new std::thread(&HttpServer::ServiceProc, this, &start,
                                                 std::cref(onRequest), userData),
                                 mThreadDeleter);
        } catch (...) {
            lock.unlock();
            mIsRun = false;
            threads.clear();
            throw;
        }
        start.changed.wait(lock, [&start] { return start.ready || start.failure; });
        if (start.failure) {
            lock.unlock();
            mIsRun = false;
            threads.clear();
            std::rethrow_exception(start.failure);
        }
    }
    mThreads = std::move(threads);
}

HttpServer::~HttpServer() = default;

void HttpServer::ServiceProc(StartState* start, const OnRequestFunc& onRequest, void* userData) {
    bool processed = false;
    RequestContext context{onRequest, &processed, userData};
    std::unique_ptr<event_base, EventBaseDeleter> base;
    std::unique_ptr<evhttp, EvhttpDeleter> http;  // freed before its base
    try {
        base.reset(event_base_new());
        if (!base) {
            throw HttpServerException("Failed to create new base_event.");
        }
        http.reset(evhttp_new(base.get()));
        if (!http) {
            throw HttpServerException("Failed to create new evhttp.");
        }
        evhttp_set_allowed_methods(http.get(), kAllMethods);
        // A reply carries the headers its service set and no other: without this libevent
        // labels every reply lacking one as "text/html; charset=ISO-8859-1".
        evhttp_set_default_content_type(http.get(), nullptr);
        if (start->maxHeadersSize != SIZE_MAX) {
            evhttp_set_max_headers_size(http.get(), static_cast<ev_ssize_t>(start->maxHeadersSize));
        }
        if (start->maxBodySize != SIZE_MAX) {
            evhttp_set_max_body_size(http.get(), static_cast<ev_ssize_t>(start->maxBodySize));
        }
        evhttp_set_gencb(http.get(), &OnRawRequest, &context);
        if (start->sharedSocket == -1) {
            evhttp_bound_socket* bound =
                evhttp_bind_socket_with_handle(http.get(), start->address.c_str(), start->port);
            if (bound == nullptr) {
                throw HttpServerException("Failed to bind server socket.");
            }
            start->sharedSocket = evhttp_bound_socket_get_fd(bound);
            if (start->sharedSocket == -1) {
                throw HttpServerException("Failed to get server socket for next instance.");
            }
        } else {
            // Our own descriptor: freeing this thread's evhttp closes it, not the others'.
            // On failure libevent may already have closed it, so it is not closed here.
            const int socket = ::fcntl(start->sharedSocket, F_DUPFD_CLOEXEC, 0);
            if (socket < 0 || evhttp_accept_socket(http.get(), socket) != 0) {
                throw HttpServerException("Failed to bind server socket for new instance.");
            }
        }
        std::lock_guard<std::mutex> lock(start->mutex);
        start->ready = true;
        start->changed.notify_one();
    } catch (...) {
        std::lock_guard<std::mutex> lock(start->mutex);
        start->failure = std::current_exception();
        start->changed.notify_one();
        return;
    }
    // From here on nothing of the constructor's stack is used.
    while (mIsRun) {
        processed = false;
        event_base_loop(base.get(), EVLOOP_NONBLOCK);
        if (!processed) {
            std::this_thread::sleep_for(kIdleSleep);
        }
    }
}

}  // namespace Network
