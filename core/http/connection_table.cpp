#include "core/http/connection_table.h"

#include <arpa/inet.h>
#include <easylogging++.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/http.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include <utility>
#include <vector>

#include "core/foundation/freememory.h"
#include "core/foundation/logthrottle.h"
#include "core/http/accept_guard.h"
#include "core/http/response_stream.h"

namespace Network {

namespace {

using Clock = std::chrono::steady_clock;

// libevent hands the socket at most 16 KiB per write by default, so a 10-second segment took
// some 500 writes and as many polls. With a larger limit each write takes whatever the
// socket accepts at that moment.
constexpr size_t kMaxSingleWrite = 16 * 1024 * 1024;

std::string PeerOf(bufferevent* bev) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    const evutil_socket_t fd = bufferevent_getfd(bev);
    if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET) {
        return "a client";
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// The lines about refused requests and closed connections: a crowd of clients repeating
// what is refused leaves a few a second.
LogThrottle& Refusals() {
    static LogThrottle throttle(100, 2);
    return throttle;
}

}  // namespace

struct ConnectionTable::Connection {
    ConnectionTable* table = nullptr;
    bufferevent* bev = nullptr;
    evhttp_connection* evcon = nullptr;  // null until known
    evbuffer_cb_entry* outputWatch = nullptr;
    evbuffer_cb_entry* inputWatch = nullptr;
    size_t held = 0;                 // bytes the unfinished request holds
    bool answered = false;           // answered past evhttp (AnswerAndClose): closing
    uint64_t id = 0;                 // unique within the table, unlike the pointers
    Clock::time_point waitingSince;  // connected, or last reply finished
    bool sending = false;            // a reply of ours is being written
    bool closeAfterReply = false;
    bool refusalLogged = false;
    std::unique_ptr<ResponseStream> stream;  // the reply being made while it is sent
};

ConnectionTable::ConnectionTable(ConnectionLimits limits, std::atomic<size_t>* held)
    : mLimits(limits), mHeld(held) {}

ConnectionTable::~ConnectionTable() {
    // evhttp is gone by now and has told of every connection it knew; the buffer events
    // still held here are those it never made a connection of.
    for (bufferevent* bev : mUnregistered) {
        if (Find(bev) != nullptr) {
            Forget(bev);
        }
        bufferevent_decref(bev);
    }
    for (auto& entry : mConnections) {
        Release(*entry.second, 0);
    }
}

bufferevent* ConnectionTable::NewBufferEvent(event_base* base, void* table) {
    auto* self = static_cast<ConnectionTable*>(table);
    AcceptGuard::NoteAccepted();
    // The same buffer event evhttp makes for itself when it has no factory.
    bufferevent* bev = bufferevent_socket_new(base, -1, BEV_OPT_CLOSE_ON_FREE);
    if (bev == nullptr) {
        return nullptr;
    }
    (void)bufferevent_set_max_single_write(bev, kMaxSingleWrite);
    auto connection = std::make_unique<Connection>();
    connection->table = self;
    connection->bev = bev;
    connection->id = self->mNextId++;
    connection->waitingSince = Clock::now();
    connection->outputWatch =
        evbuffer_add_cb(bufferevent_get_output(bev), &OnOutput, connection.get());
    connection->inputWatch =
        evbuffer_add_cb(bufferevent_get_input(bev), &OnInput, connection.get());
    self->mBase = base;
    // evhttp makes its connection object around the buffer event only after this returns, so
    // the table looks at it on the next pass of the loop. The reference keeps the buffer event
    // valid until then, even if evhttp gives up on the connection meanwhile.
    bufferevent_incref(bev);
    if (self->mUnregistered.empty()) {
        const timeval now{0, 0};
        (void)event_base_once(base, -1, EV_TIMEOUT, &OnNewConnections, self, &now);
    }
    self->mUnregistered.push_back(bev);
    // A record left under this address belonged to a buffer event that is gone.
    self->mConnections[bev] = std::move(connection);
    return bev;
}

ConnectionTable::Connection* ConnectionTable::Find(bufferevent* bev) {
    const auto it = mConnections.find(bev);
    return it == mConnections.end() ? nullptr : it->second.get();
}

void ConnectionTable::Register(Connection& connection, evhttp_connection* evcon) {
    if (connection.evcon == nullptr) {
        connection.evcon = evcon;
        evhttp_connection_set_closecb(evcon, &OnClosed, &connection);
    }
}

void ConnectionTable::OnNewConnections(evutil_socket_t, short, void* table) {
    static_cast<ConnectionTable*>(table)->RegisterNew();
}

void ConnectionTable::RegisterNew() {
    std::vector<bufferevent*> fresh;
    fresh.swap(mUnregistered);
    for (bufferevent* bev : fresh) {
        // evhttp's callbacks on the buffer event carry its connection object; freeing the
        // connection (a failed start, or a client gone at once) clears them.
        void* evcon = nullptr;
        bufferevent_event_cb onEvent = nullptr;
        bufferevent_getcb(bev, nullptr, nullptr, &onEvent, &evcon);
        if (Connection* connection = Find(bev)) {
            if (onEvent != nullptr && evcon != nullptr) {
                Register(*connection, static_cast<evhttp_connection*>(evcon));
            } else if (connection->evcon == nullptr) {
                Forget(bev);
            }
        }
        bufferevent_decref(bev);
    }
}

void ConnectionTable::Forget(bufferevent* bev) {
    const auto it = mConnections.find(bev);
    if (it == mConnections.end()) {
        return;
    }
    Connection& connection = *it->second;
    if (connection.outputWatch != nullptr) {
        evbuffer_remove_cb_entry(bufferevent_get_output(bev), connection.outputWatch);
    }
    if (connection.inputWatch != nullptr) {
        evbuffer_remove_cb_entry(bufferevent_get_input(bev), connection.inputWatch);
    }
    Release(connection, 0);
    const bool wasSending = connection.sending;
    mConnections.erase(it);
    if (wasSending) {
        --mRepliesInFlight;
        CheckDrained();
    }
}

void ConnectionTable::OnClosed(evhttp_connection*, void* arg) {
    auto* connection = static_cast<Connection*>(arg);
    ConnectionTable& table = *connection->table;
    const auto silent = Clock::now() - connection->waitingSince;
    uint64_t leftOut = 0;
    if (!connection->sending && !connection->answered && table.mLimits.idleTimeout.count() > 0 &&
        silent >= table.mLimits.idleTimeout && Refusals().admit(leftOut)) {
        LOG(WARNING) << "Closed the connection from " << PeerOf(connection->bev)
                     << ": no complete request within " << table.mLimits.idleTimeout.count()
                     << " s" << LogThrottle::leftOutNote(leftOut);
    }
    if (connection->stream) {
        connection->stream->ConnectionClosed();
    }
    table.Forget(connection->bev);
}

void ConnectionTable::BeginOwnReply(evhttp_request* request) {
    mSendingOwnReply = true;
    evhttp_connection* evcon = evhttp_request_get_connection(request);
    if (evcon == nullptr) {
        return;
    }
    Connection* connection = Find(evhttp_connection_get_bufferevent(evcon));
    if (connection == nullptr) {
        return;
    }
    Register(*connection, evcon);
    if (!connection->sending) {
        connection->sending = true;
        ++mRepliesInFlight;
    }
    evhttp_request_set_on_complete_cb(request, &OnReplyDone, connection);
}

void ConnectionTable::BeginDeferred(evhttp_request* request) {
    evhttp_connection* evcon = evhttp_request_get_connection(request);
    Connection* connection =
        evcon == nullptr ? nullptr : Find(evhttp_connection_get_bufferevent(evcon));
    if (connection == nullptr) {
        return;
    }
    Register(*connection, evcon);
    if (!connection->sending) {
        connection->sending = true;
        ++mRepliesInFlight;
    }
}

void ConnectionTable::CloseAfterReply(evhttp_request* request) {
    evhttp_connection* evcon = evhttp_request_get_connection(request);
    if (evcon == nullptr) {
        return;
    }
    if (Connection* connection = Find(evhttp_connection_get_bufferevent(evcon))) {
        connection->closeAfterReply = true;
    }
}

void ConnectionTable::StartStream(evhttp_request* request, int code, uint64_t length,
                                  std::unique_ptr<IHttpRequest::IResponseBody> body) {
    evhttp_connection* evcon = evhttp_request_get_connection(request);
    Connection* connection =
        evcon == nullptr ? nullptr : Find(evhttp_connection_get_bufferevent(evcon));
    if (connection == nullptr) {
        // Not a connection of this table's (never so for the server's own requests): the
        // request goes unanswered and libevent frees it with its connection.
        return;
    }
    connection->stream = std::make_unique<ResponseStream>(
        request, length, std::move(body), [this, connection] { CloseSoon(*connection); });
    connection->stream->Start(code);
}

void ConnectionTable::CloseSoon(Connection& connection) {
    // evhttp may still use the connection when the caller returns; it is closed on the next
    // pass.
    if (mPendingCloses.empty()) {
        const timeval now{0, 0};
        (void)event_base_once(bufferevent_get_base(connection.bev), -1, EV_TIMEOUT,
                              &OnClosePending, this, &now);
    }
    mPendingCloses.push_back(connection.id);
}

void ConnectionTable::LogRefusal(evhttp_request* request, int status, const std::string& reason) {
    evhttp_connection* evcon = evhttp_request_get_connection(request);
    bufferevent* bev = evcon == nullptr ? nullptr : evhttp_connection_get_bufferevent(evcon);
    Connection* connection = bev == nullptr ? nullptr : Find(bev);
    if (connection != nullptr) {
        if (connection->refusalLogged) {
            return;
        }
        connection->refusalLogged = true;
    }
    uint64_t leftOut = 0;
    if (Refusals().admit(leftOut)) {
        LOG(WARNING) << "Refused a request from " << (bev == nullptr ? "a client" : PeerOf(bev))
                     << " (" << status << "): " << reason << LogThrottle::leftOutNote(leftOut);
    }
}

void ConnectionTable::RequestArrived(evhttp_request* request) {
    evhttp_connection* evcon = evhttp_request_get_connection(request);
    bufferevent* bev = evcon == nullptr ? nullptr : evhttp_connection_get_bufferevent(evcon);
    if (Connection* connection = bev == nullptr ? nullptr : Find(bev)) {
        Release(*connection, evbuffer_get_length(bufferevent_get_input(bev)));
    }
}

void ConnectionTable::OnInput(evbuffer*, const evbuffer_cb_info* info, void* arg) {
    auto* connection = static_cast<Connection*>(arg);
    if (info->n_added > 0) {
        connection->table->Received(*connection, info->n_added);
    }
}

void ConnectionTable::Received(Connection& connection, size_t bytes) {
    if (connection.answered) {
        return;
    }
    connection.held += bytes;
    const size_t together = mHeld->fetch_add(bytes) + bytes;
    if (connection.sending) {
        return;  // its request is being answered; what arrives belongs to the next one
    }
    const size_t most = mLimits.bodyRead == SIZE_MAX ? SIZE_MAX
                                                     : mLimits.maxHeadersSize + mLimits.bodyRead;
    if (connection.held > most) {
        AnswerAndClose(connection, mLimits.overStatus,
                       std::to_string(connection.held) +
                           " bytes of one request arrived, more than any request needs (" +
                           std::to_string(most) + ")");
    } else if (together > mLimits.heldTogether && connection.held > kSmallRequest) {
        AnswerAndClose(connection, 503,
                       "the unfinished requests of all clients hold " +
                           std::to_string(together) + " bytes, more than the server keeps (" +
                           std::to_string(mLimits.heldTogether) + ")");
    }
}

void ConnectionTable::Release(Connection& connection, size_t still) {
    if (connection.held > still) {
        const size_t released = connection.held - still;
        mHeld->fetch_sub(released);
        if (released > kSmallRequest) {
            ReturnMemorySoon(released);
        }
    } else if (still > connection.held) {
        mHeld->fetch_add(still - connection.held);
    }
    connection.held = still;
}

void ConnectionTable::AnswerAndClose(Connection& connection, int status, const std::string& why) {
    // evhttp's callbacks on the buffer event carry its connection object, which the close
    // needs; without one there is nothing to take over.
    void* evcon = nullptr;
    bufferevent_event_cb onEvent = nullptr;
    bufferevent_getcb(connection.bev, nullptr, nullptr, &onEvent, &evcon);
    if (connection.evcon == nullptr && (onEvent == nullptr || evcon == nullptr)) {
        return;
    }
    Register(connection, static_cast<evhttp_connection*>(evcon));
    uint64_t leftOut = 0;
    if (Refusals().admit(leftOut)) {
        LOG(WARNING) << "Answered a request from " << PeerOf(connection.bev) << " with " << status
                     << " and closed the connection: " << why << LogThrottle::leftOutNote(leftOut);
    }
    // From here on the buffer event is the table's: evhttp sees no more of it until it frees
    // the connection (ClosePending), which drops the request it was reading.
    connection.answered = true;
    connection.refusalLogged = true;  // the status line below is ours, not evhttp's
    bufferevent_disable(connection.bev, EV_READ);
    bufferevent_setcb(connection.bev, nullptr, &OnAnswerWritten, &OnAnsweredEvent, &connection);
    evbuffer* input = bufferevent_get_input(connection.bev);
    (void)evbuffer_drain(input, evbuffer_get_length(input));
    Release(connection, 0);
    const std::string body = status == 503 ? "The server is busy; try again in a moment\n" : "";
    std::string head = "HTTP/1.1 " + std::to_string(status) +
                       (status == 503 ? " Service Unavailable" : status == 404 ? " Not Found" : "") +
                       "\r\n";
    if (mServerHeaders != nullptr) {
        for (const auto& header : *mServerHeaders) {
            head += header.first + ": " + header.second + "\r\n";
        }
    }
    if (!body.empty()) {
        head += "Content-Type: text/plain; charset=utf-8\r\n";
    }
    head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    evbuffer* output = bufferevent_get_output(connection.bev);
    if (evbuffer_add(output, head.data(), head.size()) != 0 ||
        evbuffer_add(output, body.data(), body.size()) != 0 ||
        bufferevent_enable(connection.bev, EV_WRITE) != 0) {
        CloseSoon(connection);
    }
}

void ConnectionTable::OnAnswerWritten(bufferevent* bev, void* arg) {
    auto* connection = static_cast<Connection*>(arg);
    if (evbuffer_get_length(bufferevent_get_output(bev)) == 0) {
        connection->table->CloseSoon(*connection);
    }
}

void ConnectionTable::OnAnsweredEvent(bufferevent*, short, void* arg) {
    auto* connection = static_cast<Connection*>(arg);
    connection->table->CloseSoon(*connection);  // an error, the peer gone, or a time limit
}

void ConnectionTable::ReturnMemorySoon(size_t released) {
    mReleased += released;
    constexpr size_t kWorthReturning = 4 * 1024 * 1024;
    if (mReturnScheduled || mReleased < kWorthReturning || mBase == nullptr) {
        return;
    }
    // A second from now: what a crowd of requests lets go meanwhile goes back in one pass,
    // after the buffers of the connections closing now are freed.
    const timeval later{1, 0};
    mReturnScheduled = event_base_once(mBase, -1, EV_TIMEOUT, &OnReturnMemory, this, &later) == 0;
}

void ConnectionTable::OnReturnMemory(evutil_socket_t, short, void* arg) {
    auto* table = static_cast<ConnectionTable*>(arg);
    table->mReturnScheduled = false;
    if (returnFreeMemory()) {
        table->mReleased = 0;
    } else {
        table->ReturnMemorySoon(0);  // done by another thread a moment ago: once more later
    }
}

void ConnectionTable::OnReplyDone(evhttp_request*, void* arg) {
    auto* connection = static_cast<Connection*>(arg);
    ConnectionTable& table = *connection->table;
    if (connection->closeAfterReply) {
        table.CloseSoon(*connection);
    }
    // A streamed reply is all sent: nothing of it is needed any more.
    connection->stream.reset();
    table.ReplyFinished(*connection);
}

void ConnectionTable::OnClosePending(evutil_socket_t, short, void* table) {
    static_cast<ConnectionTable*>(table)->ClosePending();
}

void ConnectionTable::ClosePending() {
    std::vector<uint64_t> ids;
    ids.swap(mPendingCloses);
    for (uint64_t id : ids) {
        for (auto& entry : mConnections) {
            if (entry.second->id == id && entry.second->evcon != nullptr) {
                // Tells OnClosed, which forgets the connection.
                evhttp_connection_free(entry.second->evcon);
                break;
            }
        }
    }
}

void ConnectionTable::ReplyFinished(Connection& connection) {
    connection.waitingSince = Clock::now();
    if (connection.sending) {
        connection.sending = false;
        --mRepliesInFlight;
        CheckDrained();
    }
}

void ConnectionTable::WhenNoReplyInFlight(std::function<void()> done) {
    mOnDrained = std::move(done);
    CheckDrained();
}

void ConnectionTable::CheckDrained() {
    if (mRepliesInFlight == 0 && mOnDrained) {
        auto done = std::move(mOnDrained);
        mOnDrained = nullptr;
        done();
    }
}

// Watches the first bytes written into an empty output buffer: a status line written while
// no reply of ours is being handed over is evhttp refusing a request by itself.
void ConnectionTable::OnOutput(evbuffer* buffer, const evbuffer_cb_info* info, void* arg) {
    auto* connection = static_cast<Connection*>(arg);
    ConnectionTable& table = *connection->table;
    if (table.mSendingOwnReply || info->orig_size != 0 || info->n_added < 12 ||
        connection->refusalLogged) {
        return;
    }
    char head[13] = {};
    if (evbuffer_copyout(buffer, head, 12) != 12 || std::strncmp(head, "HTTP/1.", 7) != 0) {
        return;
    }
    const int status = std::atoi(head + 9);
    if (status < 400) {
        return;
    }
    connection->refusalLogged = true;
    uint64_t leftOut = 0;
    if (!Refusals().admit(leftOut)) {
        return;
    }
    if (status == 413) {
        LOG(WARNING) << "Refused a request from " << PeerOf(connection->bev)
                     << " (413): request line and headers over " << table.mLimits.maxHeadersSize
                     << " bytes or a body over " << table.mLimits.maxBodySize << " bytes"
                     << LogThrottle::leftOutNote(leftOut);
    } else {
        LOG(WARNING) << "Refused a request from " << PeerOf(connection->bev) << " (" << status
                     << "): malformed, or a request line over " << table.mLimits.maxHeadersSize
                     << " bytes" << LogThrottle::leftOutNote(leftOut);
    }
}

}  // namespace Network
