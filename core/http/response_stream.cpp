#include "core/http/response_stream.h"

#include <event2/buffer.h>
#include <event2/http.h>

#include <utility>

namespace Network {

ResponseStream::ResponseStream(evhttp_request* request, uint64_t length,
                               std::unique_ptr<IHttpRequest::IResponseBody> body,
                               std::function<void()> closeConnection)
    : mRequest(request),
      mLeft(length),
      mBody(std::move(body)),
      mCloseConnection(std::move(closeConnection)),
      mPiece(evbuffer_new()) {}

ResponseStream::~ResponseStream() {
    if (mPiece != nullptr) {
        evbuffer_free(mPiece);
    }
}

void ResponseStream::Start(int code) {
    evhttp_send_reply_start(mRequest, code, "");
    // A HEAD request, or an empty body: the headers say it all.
    if (evhttp_request_get_command(mRequest) == EVHTTP_REQ_HEAD || mLeft == 0 || !mBody) {
        mFinished = true;
        mBody.reset();
        evhttp_send_reply_end(mRequest);
        return;
    }
    SendNext();
}

void ResponseStream::OnWritten(evhttp_connection*, void* stream) {
    static_cast<ResponseStream*>(stream)->SendNext();
}

void ResponseStream::SendNext() {
    if (mFinished || mFailed) {
        return;
    }
    IHttpRequest::IResponseBody::Piece piece;
    const bool made = mPiece != nullptr && mBody->NextPiece(piece);
    if (!made || piece.size == 0 || piece.size > mLeft ||
        evbuffer_add_reference(mPiece, piece.data, piece.size, piece.release, piece.context) !=
            0) {
        if (made && piece.release != nullptr) {
            piece.release(piece.data, piece.size, piece.context);
        }
        Fail();
        return;
    }
    mLeft -= piece.size;
    if (mLeft == 0) {
        // The body has given everything: it lets go of what it read from at once.
        mFinished = true;
        mBody.reset();
        evhttp_send_reply_chunk(mRequest, mPiece);
        evhttp_send_reply_end(mRequest);
        return;
    }
    // OnWritten runs once the connection has handed every byte so far to the socket.
    evhttp_send_reply_chunk_with_cb(mRequest, mPiece, &ResponseStream::OnWritten, this);
}

void ResponseStream::Fail() {
    mFailed = true;
    mBody.reset();
    mCloseConnection();
}

void ResponseStream::ConnectionClosed() {
    mBody.reset();
    // A client gone before the reply ended leaves the request detached from its connection
    // and to us (libevent frees a request still attached, or one whose reply ended).
    if (!mFinished && evhttp_request_get_connection(mRequest) == nullptr) {
        evhttp_send_reply_end(mRequest);  // frees a detached request
    }
    mRequest = nullptr;
}

}  // namespace Network
