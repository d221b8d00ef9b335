#pragma once
// One HTTP exchange as the services see it: read the request, compose the reply.
//
// The HTTP server creates the object on the service thread that received the request, hands
// it to the request callback and sends the collected reply when the callback returns; the
// object must not be used after that, nor from another thread. A callback that must not keep
// its thread waiting (disk work) takes a Snapshot() of the request, which any thread may
// read, and Defer()s the reply, which any thread may then complete. Every failure is thrown
// as HttpRequestException.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/http/http_exceptions.h"
#include "core/http/http_headers.h"
#include "core/http/reply.h"

namespace Network {

class IHttpRequest {
public:
    enum Type : int32_t {
        HEAD = 0,
        GET = 1,
        PUT = 2,
        POST = 3,
        OPTIONS = 4,
    };

    using Params = std::unordered_map<std::string, std::string>;
    using Headers = Reply::Headers;
    using ReleaseFn = Network::ReleaseFn;
    using IResponseBody = Network::IResponseBody;

    // A reply left open when the request callback returned (Defer()).
    class IDeferredReply {
    public:
        // A reply never completed is answered with the 500 page.
        virtual ~IDeferredReply() = default;
        // Sends reply, on the request's own thread, as though the callback had just
        // returned with it. Once, from any thread. When the client or the server is gone
        // meanwhile the reply is dropped (its body destroyed on whichever thread holds it).
        virtual void Complete(Reply reply) = 0;
    };

    virtual ~IHttpRequest() = default;

    // Throws "Unknown request type." for any method outside Type.
    [[nodiscard]] virtual Type GetRequestType() const = 0;
    // Header names compare without regard to case; an absent header reads as "".
    [[nodiscard]] virtual std::string GetHeaderAttr(const char* name) const = 0;
    [[nodiscard]] virtual size_t GetContentSize() const = 0;
    // Copies the first size body bytes; remove takes them out of the body.
    virtual void GetContent(void* data, size_t size, bool remove) const = 0;
    // The path as received: no percent-decoding, no query.
    [[nodiscard]] virtual std::string GetPath() const = 0;
    // The query split at "&" and the first "="; later names replace earlier ones.
    [[nodiscard]] virtual Params GetParams() const = 0;
    // Every header as received, in order.
    [[nodiscard]] virtual Headers GetHeaders() const = 0;
    // Where the client sent the request, as URIs of this server name it ("host[:port]"): the
    // host of an absolute-form request target ("GET http://host:port/path"), else the Host
    // header, else (an HTTP/1.0 request without one) the address and port the connection came
    // in on. This base answers the Host header.
    [[nodiscard]] virtual std::string GetHost() const;
    // A copy of what was asked (method, path, query, headers, body) that any thread may read
    // for as long as it likes; its setters only remember the status (for RequestToString).
    [[nodiscard]] std::unique_ptr<IHttpRequest> Snapshot() const;

    // Writes reply: its status, each of its headers once, its body. This base does it
    // through the setters below.
    virtual void SendReply(Reply reply);
    // Leaves the reply open when the callback returns: the server sends nothing until the
    // returned object is completed. Only from within the callback, once; the request object
    // itself must not be used afterwards (read its Snapshot()). This base cannot defer and
    // throws.
    [[nodiscard]] virtual std::unique_ptr<IDeferredReply> Defer();

    // Adds a header; never replaces one of the same name.
    virtual void SetResponseAttr(const std::string& name, const std::string& value) = 0;
    virtual void SetResponseCode(int code) = 0;
    // The three body setters append, in call order.
    virtual void SetResponseString(const std::string& text) = 0;
    // Copies the bytes once; the caller may release its memory at once.
    virtual void SetResponseBuf(const void* data, size_t size) = 0;
    // Appends the bytes without copying them. They must stay unchanged until
    // release(data, size, context) is called, which happens exactly once: once they are sent
    // or the reply is dropped, on the thread that sends it, or before this returns when it
    // throws. This base copies them through SetResponseBuf and releases them at once.
    virtual void SetResponseRef(const void* data, size_t size, ReleaseFn release, void* context) {
        try {
            SetResponseBuf(data, size);
        } catch (...) {
            release(data, size, context);
            throw;
        }
        release(data, size, context);
    }
    // A body of exactly length bytes made by body as it is sent (see IResponseBody), instead
    // of one collected now; the reply announces the length at once. A HEAD request gets the
    // headers alone, and its body is never asked for a piece. This base pulls every piece at
    // once into SetResponseRef (after a "Content-Length" header), and calls AbortResponse()
    // when the body fails.
    virtual void SetResponseStream(uint64_t length, std::unique_ptr<IResponseBody> body) {
        SetResponseAttr("Content-Length", std::to_string(length));
        if (!body || GetRequestType() == HEAD) {
            return;
        }
        while (length > 0) {
            IResponseBody::Piece piece;
            const bool made = body->NextPiece(piece);
            if (!made || piece.size == 0 || piece.size > length) {
                if (made && piece.release != nullptr) {
                    piece.release(piece.data, piece.size, piece.context);
                }
                AbortResponse();
                return;
            }
            length -= piece.size;
            SetResponseRef(piece.data, piece.size, piece.release, piece.context);
        }
    }
    // A body could not be made whole: this base throws "Failed to make response.".
    virtual void AbortResponse() { throw HttpRequestException("Failed to make response."); }
    // Sends the file without reading it into memory; a missing file throws with code 404.
    virtual void SetResponseFile(const std::string& fileName) = 0;
    // Throws "Could not find content for uri." with code 404.
    [[noreturn]] virtual void SetResponseNotFound() = 0;
    // RequestLine(*this, status): "<host> - [<METHOD>] - [ <path> ] - [ <body> ] - [<code> ]",
    // what came from the client escaped and cut (core/foundation/logtext.h).
    [[nodiscard]] virtual std::string RequestToString() = 0;
};

using IHttpRequestPtr = std::shared_ptr<IHttpRequest>;

}  // namespace Network
