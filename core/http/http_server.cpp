#include "core/http/http_server.h"

#include <easylogging++.h>
#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>

#include "core/foundation/logthrottle.h"
#include "core/http/accept_guard.h"
#include "core/http/connection_table.h"
#include "core/http/event_threads.h"
#include "core/http/http_request.h"
#include "core/http/log_text.h"
#include "core/http/loop_mailbox.h"
#include "core/http/request_target.h"

namespace Network {

namespace {

constexpr ev_uint16_t kAllMethods = 0xFFFF;

// Lives on a service thread's stack for the thread's whole life.
struct RequestContext {
    HttpServer::OnRequestFunc callback;
    void* userData;
    ConnectionTable* connections;
    const RequestGate* gate;
    const Reply::Headers* serverHeaders;  // on every reply, once
    std::shared_ptr<LoopMailbox> mailbox;
};

// The server's own headers, each once: any of the same name set before is replaced.
void AddServerHeaders(evhttp_request* req, const Reply::Headers& serverHeaders) {
    evkeyvalq* headers = evhttp_request_get_output_headers(req);
    if (headers == nullptr) {
        return;
    }
    for (const auto& header : serverHeaders) {
        while (evhttp_remove_header(headers, header.first.c_str()) == 0) {
        }
        (void)evhttp_add_header(headers, header.first.c_str(), header.second.c_str());
    }
}

std::string ErrorText(int code, const char* message) {
    return "<html><body><hr/><center><h1>" + std::to_string(code) + ". " + message +
           "</center><hr/></h1></body></html>";
}

// Sends `code` with `body` as the whole reply body (none to HEAD). libevent sends no length
// with a reply to CONNECT (it takes such a reply for the start of a tunnel) and keeps the
// connection, so a client would wait for the end of the body for ever: such a reply states
// its length itself, and its connection is closed once it is out. False when libevent gave
// no place to put it.
bool SendBody(evhttp_request* req, int code, const char* reason, const char* contentType,
              const std::string& body, ConnectionTable& connections) {
    evkeyvalq* headers = evhttp_request_get_output_headers(req);
    evbuffer* output = evhttp_request_get_output_buffer(req);
    if (headers == nullptr || output == nullptr) {
        return false;
    }
    evbuffer_drain(output, evbuffer_get_length(output));
    if (evhttp_request_get_command(req) == EVHTTP_REQ_CONNECT) {
        connections.CloseAfterReply(req);
        evhttp_remove_header(headers, "Content-Length");
        evhttp_remove_header(headers, "Connection");
        (void)evhttp_add_header(headers, "Connection", "close");
        (void)evhttp_add_header(headers, "Content-Length", std::to_string(body.size()).c_str());
    }
    (void)evhttp_add_header(headers, "Content-Type", contentType);
    // libevent would send the body of a reply to HEAD as well.
    if (evhttp_request_get_command(req) != EVHTTP_REQ_HEAD) {
        (void)evbuffer_add(output, body.data(), body.size());
    }
    evhttp_send_reply(req, code, reason, output);
    return true;
}

// The error page of code, written as libevent writes it (its page, "Connection: close"), with
// the server's own headers and nothing else of what the request had collected.
void SendError(evhttp_request* req, int code, const std::string& reason,
               ConnectionTable& connections) {
    evkeyvalq* headers = evhttp_request_get_output_headers(req);
    if (headers == nullptr) {
        evhttp_send_error(req, code, reason.c_str());
        return;
    }
    evhttp_clear_headers(headers);
    if (const Reply::Headers* server = connections.ServerHeaders()) {
        AddServerHeaders(req, *server);
    }
    (void)evhttp_add_header(headers, "Connection", "close");
    const std::string page = "<HTML><HEAD>\n<TITLE>" + std::to_string(code) + " " + reason +
                             "</TITLE>\n</HEAD><BODY>\n<H1>" + reason +
                             "</H1>\n</BODY></HTML>\n";
    if (!SendBody(req, code, reason.c_str(), "text/html", page, connections)) {
        evhttp_send_error(req, code, reason.c_str());
    }
}

void SendInternalError(evhttp_request* req, ConnectionTable& connections) {
    SendError(req, 500, ErrorText(500, "Internal error."), connections);
}

// The values of the Host and Origin headers of `req`, all of them.
RequestGate::Head HeadOf(evhttp_request* req) {
    RequestGate::Head head;
    head.post = evhttp_request_get_command(req) == EVHTTP_REQ_POST;
    head.absoluteForm = AbsoluteFormAuthority(evhttp_request_get_uri(req), head.targetHost);
    const evkeyvalq* headers = evhttp_request_get_input_headers(req);
    for (const evkeyval* header = headers == nullptr ? nullptr : headers->tqh_first;
         header != nullptr; header = header->next.tqe_next) {
        if (evutil_ascii_strcasecmp(header->key, "Host") == 0) {
            head.hosts.emplace_back(header->value);
        } else if (evutil_ascii_strcasecmp(header->key, "Origin") == 0) {
            head.origins.emplace_back(header->value);
        }
    }
    return head;
}

// The request's path as the log shows it: escaped, and cut after a while.
std::string PathOf(evhttp_request* req) {
    const char* uri = evhttp_request_get_uri(req);
    return LogText(uri == nullptr ? std::string() : std::string(uri));
}

// True when the gate refused `req` and it has been answered.
bool Refuse(evhttp_request* req, const RequestContext& context) {
    if (!context.gate->Screens()) {
        return false;
    }
    const RequestGate::Verdict verdict = context.gate->Check(HeadOf(req));
    if (verdict.admitted) {
        return false;
    }
    constexpr int kForbidden = 403;
    context.connections->LogRefusal(req, kForbidden, verdict.reason);
    if (evkeyvalq* headers = evhttp_request_get_output_headers(req)) {
        for (const RequestGate::Header& header : context.gate->RefusalHeaders()) {
            (void)evhttp_add_header(headers, header.first.c_str(), header.second.c_str());
        }
    }
    AddServerHeaders(req, *context.serverHeaders);
    context.connections->BeginOwnReply(req);
    if (!SendBody(req, kForbidden, "Forbidden", "text/plain; charset=utf-8", verdict.body + "\n",
                  *context.connections)) {
        SendInternalError(req, *context.connections);
    }
    context.connections->EndOwnReply();
    return true;
}

// A reply to HEAD carries the headers of the GET, the length it would send included, and no
// body (RFC 9110, 9.3.2 and 8.6). libevent states no length for HEAD and would send the
// bytes a service handed, which the client then reads as the start of the next reply. A
// service that knows the length without building the body states it and hands no body.
void FinishHeadReply(evhttp_request* req, int code, evbuffer* body) {
    if (evhttp_request_get_command(req) != EVHTTP_REQ_HEAD) {
        return;
    }
    const size_t length = evbuffer_get_length(body);
    evkeyvalq* headers = evhttp_request_get_output_headers(req);
    const bool hasBody = code >= 200 && code != 204 && code != 304;
    if (hasBody && headers != nullptr && evhttp_find_header(headers, "Content-Length") == nullptr &&
        evhttp_add_header(headers, "Content-Length", std::to_string(length).c_str()) != 0) {
        throw HttpRequestException("Failed to set response header attribute.");
    }
    (void)evbuffer_drain(body, length);
}

// Sends the reply collected on request (a body made while it is sent, or one collected
// whole), with the server's own headers.
void SendCollected(evhttp_request* req, HttpRequest& request, const RequestContext& context) {
    AddServerHeaders(req, *context.serverHeaders);
    if (request.HasResponseStream()) {
        context.connections->BeginOwnReply(req);
        context.connections->StartStream(req, request.GetResponseCode(),
                                         request.GetResponseStreamLength(),
                                         request.TakeResponseStream());
        context.connections->EndOwnReply();
        return;
    }
    evbuffer* output = evhttp_request_get_output_buffer(req);
    if (output == nullptr) {
        throw HttpRequestException("Failed to get output buffer.");
    }
    FinishHeadReply(req, request.GetResponseCode(), output);
    context.connections->BeginOwnReply(req);
    evhttp_send_reply(req, request.GetResponseCode(), "", output);
    context.connections->EndOwnReply();
}

// Runs send, which answers req; whatever it throws is answered as the callback's failures
// are: a coded exception with its status page, anything else with the 500 page (a server
// fault, said in the log rather than let unwind through libevent's C frames).
template <typename Send>
void Answer(evhttp_request* req, const RequestContext& context, Send send) {
    try {
        send();
    } catch (const HttpRequestException& e) {
        context.connections->BeginOwnReply(req);
        if (e.GetCode() != 0) {
            SendError(req, e.GetCode(), ErrorText(e.GetCode(), e.what()), *context.connections);
        } else {
            SendInternalError(req, *context.connections);
        }
        context.connections->EndOwnReply();
    } catch (const std::exception& e) {
        LOG(ERROR) << "A request for " << PathOf(req) << " failed inside the server: " << e.what();
        context.connections->BeginOwnReply(req);
        SendInternalError(req, *context.connections);
        context.connections->EndOwnReply();
    } catch (...) {
        LOG(ERROR) << "A request for " << PathOf(req)
                   << " failed inside the server: an exception of no known type";
        context.connections->BeginOwnReply(req);
        SendInternalError(req, *context.connections);
        context.connections->EndOwnReply();
    }
}

// The generic evhttp callback: every complete request of one service thread.
void OnRawRequest(evhttp_request* req, void* arg) {
    auto* context = static_cast<RequestContext*>(arg);
    context->connections->RequestArrived(req);
    Answer(req, *context, [req, context] {
        if (Refuse(req, *context)) {
            return;
        }
        auto request = std::make_shared<HttpRequest>(req, context->mailbox);
        context->callback(request, context->userData);
        if (request->IsDeferred()) {
            // Sent when its reply comes back through the mailbox; the connection waits.
            context->connections->BeginDeferred(req);
            return;
        }
        SendCollected(req, *request, *context);
    });
}

// A deferred reply back on its loop's thread.
void DeliverDeferred(evhttp_request* req, Reply reply, const RequestContext& context) {
    if (evhttp_request_get_connection(req) == nullptr) {
        // The client left (or the connection timed out) meanwhile: libevent detached the
        // request and left it to us.
        evhttp_request_free(req);
        return;
    }
    if (reply.status >= 500 && reply.BodySize() == 0) {
        // Work that could not finish (its reply dropped unsent): the server's failure page.
        context.connections->BeginOwnReply(req);
        SendInternalError(req, *context.connections);
        context.connections->EndOwnReply();
        return;
    }
    Answer(req, context, [req, &reply, &context] {
        HttpRequest request(req);
        request.SendReply(std::move(reply));
        SendCollected(req, request, context);
    });
}

// libevent's own messages (a failing accept, a socket error) go to the log, a few a second at
// most, instead of to standard error at whatever rate they come.
void OnEventLog(int severity, const char* message) {
    static LogThrottle throttle(20, 0.5);
    uint64_t leftOut = 0;
    if (severity < EVENT_LOG_WARN || !throttle.admit(leftOut)) {
        return;
    }
    LOG(WARNING) << "libevent: " << message << LogThrottle::leftOutNote(leftOut);
}

void RouteEventLog() {
    static std::once_flag once;
    std::call_once(once, [] { event_set_log_callback(&OnEventLog); });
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
    StartState(const std::string& address, uint16_t port, ConnectionLimits limits)
        : address(address), port(port), limits(limits) {}

    const std::string& address;
    uint16_t port;
    ConnectionLimits limits;
    int sharedSocket = -1;
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    std::exception_ptr failure;
};

// What another thread needs to stop one service thread's loop; lives on that thread's stack
// and is listed in mLoops while the loop runs.
struct HttpServer::Loop {
    event_base* base = nullptr;
    evhttp* http = nullptr;
    evhttp_bound_socket* listener = nullptr;
    AcceptGuard* guard = nullptr;
    ConnectionTable* connections = nullptr;
    bool stopping = false;
};

void HttpServer::JoinAndDelete(std::thread* thread) {
    if (thread->joinable()) {
        thread->join();
    }
    delete thread;
}

HttpServer::HttpServer(const std::string& address, uint16_t port, uint16_t threadCount,
                       const OnRequestFunc& onRequest, void* userData,
                       const MethodPool& allowedMethods, size_t maxHeadersSize, size_t maxBodySize,
                       std::chrono::seconds idleTimeout, RequestGate gate,
                       Reply::Headers serverHeaders, HeldRequests held)
    : mGate(std::move(gate)), mServerHeaders(std::move(serverHeaders)) {
    for (IHttpRequest::Type method : allowedMethods) {
        if (method != IHttpRequest::HEAD && method != IHttpRequest::GET &&
            method != IHttpRequest::PUT && method != IHttpRequest::POST) {
            throw HttpRequestException("Method not allowed.");
        }
    }
    // Every base of the process is made thread-aware, so that a loop waiting for work can be
    // woken from another thread to stop.
    UseEventThreads();
    RouteEventLog();
    ConnectionLimits limits{maxHeadersSize, maxBodySize, idleTimeout};
    limits.bodyRead = held.bodyRead;
    limits.overStatus = held.overStatus;
    limits.heldTogether = held.together;
    StartState start(address, port, limits);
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
            RequestStop();
            threads.clear();
            throw;
        }
        start.changed.wait(lock, [&start] { return start.ready || start.failure; });
        if (start.failure) {
            lock.unlock();
            RequestStop();
            threads.clear();
            std::rethrow_exception(start.failure);
        }
    }
    mThreads = std::move(threads);
}

HttpServer::~HttpServer() = default;

void HttpServer::RequestStop() {
    std::lock_guard<std::mutex> lock(mLoopsMutex);
    mIsRun = false;
    const timeval now{0, 0};
    for (Loop* loop : mLoops) {
        if (!loop->stopping) {
            loop->stopping = true;
            if (event_base_once(loop->base, -1, EV_TIMEOUT, &HttpServer::OnStopRequested, loop,
                                &now) != 0) {
                event_base_loopbreak(loop->base);
            }
        }
    }
}

// On the loop's own thread: no new connections; the loop ends once the replies being written
// are out, or after the drain limit.
void HttpServer::OnStopRequested(evutil_socket_t, short, void* arg) {
    auto* loop = static_cast<Loop*>(arg);
    if (loop->guard != nullptr) {
        loop->guard->Detach();
    }
    if (loop->listener != nullptr) {
        evhttp_del_accept_socket(loop->http, loop->listener);
        loop->listener = nullptr;
    }
    const timeval limit{static_cast<time_t>(kStopDrainLimit.count()), 0};
    (void)event_base_loopexit(loop->base, &limit);
    event_base* base = loop->base;
    loop->connections->WhenNoReplyInFlight([base] { event_base_loopbreak(base); });
}

void HttpServer::ServiceProc(StartState* start, const OnRequestFunc& onRequest, void* userData) {
    std::unique_ptr<event_base, EventBaseDeleter> base;
    std::unique_ptr<ConnectionTable> connections;  // outlives the evhttp that reports to it
    std::unique_ptr<evhttp, EvhttpDeleter> http;   // freed before its base
    std::unique_ptr<AcceptGuard> guard;            // gone before the listener it guards
    RequestContext context{onRequest, userData, nullptr, &mGate, &mServerHeaders, nullptr};
    Loop loop;
    try {
        base.reset(event_base_new());
        if (!base) {
            throw HttpServerException("Failed to create new base_event.");
        }
        http.reset(evhttp_new(base.get()));
        if (!http) {
            throw HttpServerException("Failed to create new evhttp.");
        }
        connections = std::make_unique<ConnectionTable>(start->limits, &mHeld);
        connections->SetServerHeaders(&mServerHeaders);
        context.connections = connections.get();
        context.mailbox = std::make_shared<LoopMailbox>(
            base.get(), [&context](evhttp_request* req, Reply reply) {
                DeliverDeferred(req, std::move(reply), context);
            });
        evhttp_set_bevcb(http.get(), &ConnectionTable::NewBufferEvent, connections.get());
        evhttp_set_allowed_methods(http.get(), kAllMethods);
        // A reply carries the headers its service set and no other: without this libevent
        // labels every reply lacking one as "text/html; charset=ISO-8859-1".
        evhttp_set_default_content_type(http.get(), nullptr);
        if (start->limits.maxHeadersSize != SIZE_MAX) {
            evhttp_set_max_headers_size(http.get(),
                                        static_cast<ev_ssize_t>(start->limits.maxHeadersSize));
        }
        if (start->limits.maxBodySize != SIZE_MAX) {
            evhttp_set_max_body_size(http.get(),
                                     static_cast<ev_ssize_t>(start->limits.maxBodySize));
        }
        if (start->limits.idleTimeout.count() > 0) {
            evhttp_set_timeout(http.get(), static_cast<int>(start->limits.idleTimeout.count()));
        }
        evhttp_set_gencb(http.get(), &OnRawRequest, &context);
        if (start->sharedSocket == -1) {
            loop.listener =
                evhttp_bind_socket_with_handle(http.get(), start->address.c_str(), start->port);
            if (loop.listener == nullptr) {
                throw HttpBindException("Failed to bind server socket.", errno);
            }
            start->sharedSocket = evhttp_bound_socket_get_fd(loop.listener);
            if (start->sharedSocket == -1) {
                throw HttpServerException("Failed to get server socket for next instance.");
            }
        } else {
            // Our own descriptor: freeing this thread's evhttp closes it, not the others'.
            // On failure libevent may already have closed it, so it is not closed here.
            const int socket = ::fcntl(start->sharedSocket, F_DUPFD_CLOEXEC, 0);
            loop.listener =
                socket < 0 ? nullptr : evhttp_accept_socket_with_handle(http.get(), socket);
            if (loop.listener == nullptr) {
                throw HttpServerException("Failed to bind server socket for new instance.");
            }
        }
        guard = std::make_unique<AcceptGuard>(base.get(),
                                              evhttp_bound_socket_get_listener(loop.listener));
        loop.guard = guard.get();
        loop.base = base.get();
        loop.http = http.get();
        loop.connections = connections.get();
        {
            std::lock_guard<std::mutex> lock(mLoopsMutex);
            mLoops.push_back(&loop);
        }
        std::lock_guard<std::mutex> lock(start->mutex);
        start->ready = true;
        start->changed.notify_one();
    } catch (...) {
        if (context.mailbox) {
            context.mailbox->Close();
        }
        std::lock_guard<std::mutex> lock(start->mutex);
        start->failure = std::current_exception();
        start->changed.notify_one();
        return;
    }
    // From here on nothing of the constructor's stack is used. The loop waits for work; a
    // stop request (OnStopRequested) ends it.
    bool stopping = false;
    while (!stopping) {
        if (event_base_loop(base.get(), EVLOOP_NO_EXIT_ON_EMPTY) < 0) {
            break;
        }
        std::lock_guard<std::mutex> lock(mLoopsMutex);
        stopping = loop.stopping;
    }
    // Replies completed from now on are dropped; their requests go with their connections.
    context.mailbox->Close();
    std::lock_guard<std::mutex> lock(mLoopsMutex);
    mLoops.erase(std::find(mLoops.begin(), mLoops.end(), &loop));
}

}  // namespace Network
