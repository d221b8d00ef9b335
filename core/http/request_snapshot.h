#pragma once
// RequestSnapshot: a copy of one request (method, path, query, headers, body) that any thread
// may read after the request callback has returned, for work done away from the thread that
// received it (IHttpRequest::Snapshot). Its setters compose nothing: they only remember the
// status, so that RequestToString can name it. One owner; any one thread at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "core/http/irequest.h"

namespace Network {

class RequestSnapshot final : public IHttpRequest {
public:
    explicit RequestSnapshot(const IHttpRequest& request);

    Type GetRequestType() const override { return mType; }
    std::string GetHeaderAttr(const char* name) const override;
    size_t GetContentSize() const override { return mBody.size(); }
    void GetContent(void* data, size_t size, bool remove) const override;
    std::string GetPath() const override { return mPath; }
    Params GetParams() const override { return mParams; }
    Headers GetHeaders() const override { return mHeaders; }
    std::string GetHost() const override { return mHost; }

    void SetResponseAttr(const std::string&, const std::string&) override {}
    void SetResponseCode(int code) override { mResponseCode = code; }
    void SetResponseString(const std::string&) override {}
    void SetResponseBuf(const void*, size_t) override {}
    void SetResponseFile(const std::string&) override {}
    void SendReply(Reply reply) override { mResponseCode = reply.status; }
    [[noreturn]] void SetResponseNotFound() override;
    std::string RequestToString() override;

private:
    Type mType;
    std::string mPath;
    Params mParams;
    Headers mHeaders;
    std::string mHost;
    mutable std::string mBody;
    int mResponseCode = 200;
};

// "<host> - [<METHOD>] - [ <path> ] - [ <body> ] - [<code> ]": the line a request leaves in
// the log once it is answered. The host (GetHost), path and body are the client's: control
// bytes and stray bytes escaped, each cut after 256 bytes with its whole length said.
std::string RequestLine(const IHttpRequest& request, int code);

}  // namespace Network
