#pragma once
// One HTTP exchange as the services see it: read the request, compose the reply.
//
// The HTTP server creates the object on the service thread that received the request, hands
// it to the request callback and sends the collected reply when the callback returns; the
// object must not be used after that, nor from another thread. Every failure is thrown as
// HttpRequestException.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/http/http_exceptions.h"
#include "core/http/http_headers.h"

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

    // Adds a header; never replaces one of the same name.
    virtual void SetResponseAttr(const std::string& name, const std::string& value) = 0;
    virtual void SetResponseCode(int code) = 0;
    // The three body setters append, in call order.
    virtual void SetResponseString(const std::string& text) = 0;
    // Copies the bytes once; the caller may release its memory at once.
    virtual void SetResponseBuf(const void* data, size_t size) = 0;
    // Releases bytes handed to SetResponseRef.
    using ReleaseFn = void (*)(const void* data, size_t size, void* context);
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
    // Sends the file without reading it into memory; a missing file throws with code 404.
    virtual void SetResponseFile(const std::string& fileName) = 0;
    // Throws "Could not find content for uri." with code 404.
    [[noreturn]] virtual void SetResponseNotFound() = 0;
    // "<Host> - [<METHOD>] - [ <path> ] - [ <body up to 10240 bytes> ] - [<code> ]"
    [[nodiscard]] virtual std::string RequestToString() = 0;
};

using IHttpRequestPtr = std::shared_ptr<IHttpRequest>;

}  // namespace Network
