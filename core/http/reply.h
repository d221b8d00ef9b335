#pragma once
// Reply: everything a service answers to one request, as a value: a status, the headers it
// chose, and at most one body: bytes it hands over, bytes that live as long as the program, or
// a body made while it is sent. The HTTP layer writes it (IHttpRequest::SendReply), each
// header once, and adds the server's own headers (the server's name) to every reply it sends,
// its error pages and refusals included. A plain value; moved from thread to thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Network {

// Releases bytes handed to the HTTP layer without a copy.
using ReleaseFn = void (*)(const void* data, size_t size, void* context);

// A reply body made while it is sent: the server asks for one piece at a time, on the thread
// that sends the reply, as the connection takes the pieces before. The body is destroyed once
// the last piece is handed over, or as soon as the connection closes; it must keep alive
// whatever it reads from.
class IResponseBody {
public:
    struct Piece {
        const void* data = nullptr;
        size_t size = 0;
        // Called exactly once, once the bytes are sent or dropped, on that same thread and
        // possibly after the body is gone.
        ReleaseFn release = nullptr;
        void* context = nullptr;
    };
    virtual ~IResponseBody() = default;
    // The next bytes of the body: not empty, and no more than the body has left. False when
    // the body cannot go on (it has said why in the log): the connection is then closed, and
    // the client sees a reply shorter than announced.
    [[nodiscard]] virtual bool NextPiece(Piece& piece) = 0;
};

struct Reply {
    using Headers = std::vector<std::pair<std::string, std::string>>;

    int status = 200;
    std::string contentType;  // empty: no Content-Type
    Headers headers;          // besides Content-Type and Content-Length
    // The body: at most one of these.
    std::string text;                    // bytes the reply owns
    const void* staticData = nullptr;    // bytes that outlive every reply (compiled in)
    size_t staticSize = 0;
    std::unique_ptr<IResponseBody> stream;  // made while sent, exactly streamLength bytes
    uint64_t streamLength = 0;

    // 404, no body: every "not found" of the server has this one shape.
    static Reply NotFound() {
        Reply reply;
        reply.status = 404;
        return reply;
    }
    Reply& Header(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    // The value of the header name (compared without regard to case), or "".
    std::string HeaderValue(const std::string& name) const;
    // Bytes of the body the reply holds now (a streamed body counts its announced length).
    uint64_t BodySize() const {
        return stream ? streamLength : staticData != nullptr ? staticSize : text.size();
    }
};

}  // namespace Network
