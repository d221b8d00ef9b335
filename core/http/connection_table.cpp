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

#include "core/http/response_stream.h"
#include <utility>
#include <vector>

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

}  // namespace

struct ConnectionTable::Connection {
    ConnectionTable* table = nullptr;
    bufferevent* bev = nullptr;
    evhttp_connection* evcon = nullptr;  // null until known
    evbuffer_cb_entry* outputWatch = nullptr;
    uint64_t id = 0;                 // unique within the table, unlike the pointers
    Clock::time_point waitingSince;  // connected, or last reply finished
    bool sending = false;            // a reply of ours is being written
    bool closeAfterReply = false;
    bool refusalLogged = false;
    std::unique_ptr<ResponseStream> stream;  // the reply being made while it is sent
};

ConnectionTable::ConnectionTable(ConnectionLimits limits) : mLimits(limits) {}

ConnectionTable::~ConnectionTable() {
    // evhttp is gone by now and has told of every connection it knew; the buffer events
    // still held here are those it never made a connection of.
    for (bufferevent* bev : mUnregistered) {
        Connection* connection = Find(bev);
        if (connection != nullptr && connection->outputWatch != nullptr) {
            evbuffer_remove_cb_entry(bufferevent_get_output(bev), connection->outputWatch);
        }
        bufferevent_decref(bev);
    }
}

bufferevent* ConnectionTable::NewBufferEvent(event_base* base, void* table) {
    auto* self = static_cast<ConnectionTable*>(table);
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
    if (!connection->sending && table.mLimits.idleTimeout.count() > 0 &&
        silent >= table.mLimits.idleTimeout) {
        LOG(WARNING) << "Closed the connection from " << PeerOf(connection->bev)
                     << ": no complete request within " << table.mLimits.idleTimeout.count()
                     << " s";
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
    LOG(WARNING) << "Refused a request from " << (bev == nullptr ? "a client" : PeerOf(bev)) << " ("
                 << status << "): " << reason;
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
    if (status == 413) {
        LOG(WARNING) << "Refused a request from " << PeerOf(connection->bev)
                     << " (413): request line and headers over " << table.mLimits.maxHeadersSize
                     << " bytes or a body over " << table.mLimits.maxBodySize << " bytes";
    } else {
        LOG(WARNING) << "Refused a request from " << PeerOf(connection->bev) << " (" << status
                     << "): malformed, or a request line over " << table.mLimits.maxHeadersSize
                     << " bytes";
    }
}

}  // namespace Network
