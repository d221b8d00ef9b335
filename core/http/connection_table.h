#pragma once
// ConnectionTable: what one HTTP service thread knows of its open connections. libevent's
// evhttp keeps its connections to itself; the table learns of each one from the buffer event
// it makes for it (evhttp_set_bevcb), of its end from evhttp's close callback, and of every
// reply the server sends through BeginOwnReply. With that it can
// - log, once per connection, a request that evhttp refused by itself for the size limits
//   or as malformed, or that the server refused before its callback (LogRefusal), and a
//   connection closed for silence;
// - tell when no reply is being written any more, so that a stopping server first finishes
//   the replies already on their way;
// - count the bytes each unfinished request holds (received since the connection's last
//   request was handed over) and, when one holds more than any request needs, or the
//   unfinished requests of the whole server hold more than it keeps, answer it at once and
//   close its connection, instead of keeping bodies whole only to refuse them (the table then
//   takes the connection's buffer event over from evhttp);
// - hand the memory of large requests back to the system once they are gone.
// One table per service thread, used on that thread only; it must outlive the thread's evhttp.

#include <event2/util.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/http/irequest.h"

struct bufferevent;
struct event_base;
struct evbuffer;
struct evbuffer_cb_entry;
struct evbuffer_cb_info;
struct evhttp_connection;
struct evhttp_request;

namespace Network {

struct ConnectionLimits {
    size_t maxHeadersSize = 0;            // request line and headers, bytes
    size_t maxBodySize = 0;               // bytes
    std::chrono::seconds idleTimeout{0};  // 0: connections may stay silent for ever
    // An unfinished request holding more than maxHeadersSize + bodyRead bytes is answered
    // overStatus at once and its connection closed: the body goes past what any request
    // reads. SIZE_MAX: bodies are kept whole (up to maxBodySize).
    size_t bodyRead = SIZE_MAX;
    int overStatus = 413;
    // Once the unfinished requests of all the server's connections hold more than this, each
    // that holds more than kSmallRequest is answered 503 and closed. SIZE_MAX: no bound.
    size_t heldTogether = SIZE_MAX;
};

class ConnectionTable {
public:
    // A request this small is never refused for what the others hold.
    static constexpr size_t kSmallRequest = 16 * 1024;

    // `held`: the bytes the unfinished requests of all the server's tables hold; shared by
    // them, it must outlive the table.
    ConnectionTable(ConnectionLimits limits, std::atomic<size_t>* held);
    ~ConnectionTable();
    ConnectionTable(const ConnectionTable&) = delete;
    ConnectionTable& operator=(const ConnectionTable&) = delete;

    // evhttp's buffer event factory (evhttp_set_bevcb); `table` is the ConnectionTable.
    static bufferevent* NewBufferEvent(event_base* base, void* table);

    // The server's own headers, for the error pages it sends (the table outlives nothing it
    // points to: they are the server's).
    void SetServerHeaders(const Reply::Headers* headers) { mServerHeaders = headers; }
    const Reply::Headers* ServerHeaders() const { return mServerHeaders; }
    // The reply to `request` is deferred: until it is sent, its connection counts as writing
    // one (a stopping server waits for it, within its drain limit).
    void BeginDeferred(evhttp_request* request);
    // Called just before the server hands evhttp a reply of its own for `request`, and
    // EndOwnReply just after: what is written in between is not one of evhttp's refusals.
    void BeginOwnReply(evhttp_request* request);
    void EndOwnReply() { mSendingOwnReply = false; }
    // Closes the connection of `request` once its reply (begun in BeginOwnReply) is sent.
    void CloseAfterReply(evhttp_request* request);
    // Sends the reply to `request` (begun in BeginOwnReply) with a body made while it is sent
    // (see ResponseStream): the headers now, the pieces as the connection takes them.
    void StartStream(evhttp_request* request, int code, uint64_t length,
                     std::unique_ptr<IHttpRequest::IResponseBody> body);
    // Logs "Refused a request from <peer> (<status>): <reason>" unless a refusal on the
    // connection of `request` was logged already (or lines like it flood the log).
    void LogRefusal(evhttp_request* request, int status, const std::string& reason);
    // evhttp hands `request` over whole: what its connection holds from now on belongs to the
    // next request.
    void RequestArrived(evhttp_request* request);

    // Replies handed to evhttp whose last byte has not yet gone to the socket.
    [[nodiscard]] size_t RepliesInFlight() const { return mRepliesInFlight; }
    // Calls `done` once no reply is in flight any more (at once when none is).
    void WhenNoReplyInFlight(std::function<void()> done);

private:
    struct Connection;

    Connection* Find(bufferevent* bev);
    void Register(Connection& connection, evhttp_connection* evcon);
    void Forget(bufferevent* bev);
    void ReplyFinished(Connection& connection);
    void CheckDrained();
    void ClosePending();
    // Closes the connection on the next pass of the loop.
    void CloseSoon(Connection& connection);
    // Counts bytes that arrived on the connection, and refuses its request when it holds too
    // much (see above).
    void Received(Connection& connection, size_t bytes);
    // Stops counting what the connection holds (its request was handed over, refused or
    // closed), keeping `still` bytes (what arrived for the next request).
    void Release(Connection& connection, size_t still);
    // Answers the unfinished request of the connection with `status` and `why` (one line of
    // text), past evhttp, and closes the connection once that is sent.
    void AnswerAndClose(Connection& connection, int status, const std::string& why);
    // After a large request was let go, the C library's free memory goes back to the system
    // (once a second at most, the last time a second after the last release).
    void ReturnMemorySoon(size_t released);

    void RegisterNew();

    static void OnNewConnections(evutil_socket_t, short, void* table);
    static void OnClosePending(evutil_socket_t, short, void* table);
    static void OnClosed(evhttp_connection* evcon, void* connection);
    static void OnReplyDone(evhttp_request* request, void* connection);
    static void OnOutput(evbuffer* buffer, const evbuffer_cb_info* info, void* connection);
    static void OnInput(evbuffer* buffer, const evbuffer_cb_info* info, void* connection);
    static void OnAnswerWritten(bufferevent* bev, void* connection);
    static void OnAnsweredEvent(bufferevent* bev, short what, void* connection);
    static void OnReturnMemory(evutil_socket_t, short, void* table);

    ConnectionLimits mLimits;
    std::atomic<size_t>* mHeld;
    event_base* mBase = nullptr;      // known from the first connection on
    size_t mReleased = 0;             // bytes of large requests let go since memory went back
    bool mReturnScheduled = false;
    std::unordered_map<bufferevent*, std::unique_ptr<Connection>> mConnections;
    std::vector<bufferevent*> mUnregistered;  // each holds one reference until registered
    std::vector<uint64_t> mPendingCloses;     // connections, by id, to close on the next pass
    uint64_t mNextId = 1;
    bool mSendingOwnReply = false;
    size_t mRepliesInFlight = 0;
    std::function<void()> mOnDrained;
    const Reply::Headers* mServerHeaders = nullptr;
};

}  // namespace Network
