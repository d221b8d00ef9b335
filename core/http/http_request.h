#pragma once
// HttpRequest: the IHttpRequest over one libevent request.
//
// Created by HttpServer on the service thread whose event loop received the request; lives
// until the reply is sent. Every libevent handle belongs to libevent and is fetched at most
// once, on first use. Not thread-safe: one service thread only.

#include <event2/http.h>

#include <memory>

#include "core/http/irequest.h"
#include "core/http/loop_mailbox.h"
#include "core/http/non_copyable.h"

struct evbuffer;
struct evkeyvalq;
struct evhttp_uri;

namespace Network {

class HttpRequest final : private Common::NonCopyable, public IHttpRequest {
public:
    // mailbox: where a deferred reply goes back to this request's loop; null: Defer() throws.
    explicit HttpRequest(evhttp_request* request,
                         std::shared_ptr<LoopMailbox> mailbox = std::shared_ptr<LoopMailbox>());
    ~HttpRequest() override = default;

    Type GetRequestType() const override;
    std::string GetHeaderAttr(const char* name) const override;
    size_t GetContentSize() const override;
    void GetContent(void* data, size_t size, bool remove) const override;
    std::string GetPath() const override;
    Params GetParams() const override;
    Headers GetHeaders() const override;
    std::string GetHost() const override;

    void SetResponseAttr(const std::string& name, const std::string& value) override;
    void SetResponseCode(int code) override;
    void SetResponseString(const std::string& text) override;
    void SetResponseBuf(const void* data, size_t size) override;
    void SetResponseRef(const void* data, size_t size, ReleaseFn release, void* context) override;
    void SetResponseStream(uint64_t length, std::unique_ptr<IResponseBody> body) override;
    void SetResponseFile(const std::string& fileName) override;
    [[noreturn]] void SetResponseNotFound() override;
    std::string RequestToString() override;
    std::unique_ptr<IDeferredReply> Defer() override;
    // Defer() was called: the server sends nothing when the callback returns.
    bool IsDeferred() const { return mDeferred; }

    int GetResponseCode() const { return mResponseCode; }
    evbuffer* GetOutputBuf() const;
    // The body set with SetResponseStream, for the server to send once the callback returns.
    bool HasResponseStream() const { return mStreamed; }
    uint64_t GetResponseStreamLength() const { return mStreamLength; }
    std::unique_ptr<IResponseBody> TakeResponseStream() { return std::move(mStreamBody); }

private:
    const evhttp_uri* GetUri() const;
    evkeyvalq* GetInputHeaders() const;
    evbuffer* GetInputBuf() const;
    // Releases a block handed to the output buffer by SetResponseBuf.
    static void FreeBuf(const void* data, size_t size, void* arg);

    evhttp_request* mRequest;
    std::shared_ptr<LoopMailbox> mMailbox;
    bool mDeferred = false;
    mutable evkeyvalq* mInputHeaders = nullptr;
    mutable evkeyvalq* mOutputHeaders = nullptr;
    mutable evbuffer* mInputBuffer = nullptr;
    mutable evbuffer* mOutputBuffer = nullptr;
    mutable const evhttp_uri* mUri = nullptr;
    int32_t mResponseCode = 200;
    bool mStreamed = false;
    uint64_t mStreamLength = 0;
    std::unique_ptr<IResponseBody> mStreamBody;
};

}  // namespace Network
