#pragma once
// ResponseStream: one reply whose body is made while it is sent (IHttpRequest::SetResponseStream).
// It sends the headers with the announced length at once, then asks the body for a piece each
// time the connection has handed the previous one to the socket, so that making the next
// piece overlaps sending the last, and a reply of any size holds only a piece or two. It ends
// the reply once the announced bytes are out; when the body fails it has the connection closed,
// so that the client sees a reply cut short rather than other bytes.
//
// Owned by the ConnectionTable record of its connection, on that connection's service thread.
// The libevent request belongs to libevent, except when the connection closes under an
// unfinished reply: then libevent leaves it to this object to free.

#include <cstdint>
#include <functional>
#include <memory>

#include "core/http/irequest.h"

struct evbuffer;
struct evhttp_connection;
struct evhttp_request;

namespace Network {

class ResponseStream {
public:
    // closeConnection is called (from within this object) to have the connection closed on the
    // next pass of the loop, never at once.
    ResponseStream(evhttp_request* request, uint64_t length,
                   std::unique_ptr<IHttpRequest::IResponseBody> body,
                   std::function<void()> closeConnection);
    ~ResponseStream();
    ResponseStream(const ResponseStream&) = delete;
    ResponseStream& operator=(const ResponseStream&) = delete;

    // Sends the status line and headers, then the first piece.
    void Start(int code);
    // The connection is closing: frees the request when libevent left it unfinished to us.
    void ConnectionClosed();
    // Every byte is handed over and the reply ended (libevent finishes sending it).
    bool Finished() const { return mFinished; }

private:
    static void OnWritten(evhttp_connection* connection, void* stream);
    void SendNext();
    void Fail();

    evhttp_request* mRequest;
    uint64_t mLeft;
    std::unique_ptr<IHttpRequest::IResponseBody> mBody;
    std::function<void()> mCloseConnection;
    evbuffer* mPiece = nullptr;  // hands each piece over; kept for the reply's life
    bool mFinished = false;
    bool mFailed = false;
};

}  // namespace Network
