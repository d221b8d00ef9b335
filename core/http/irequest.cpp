#include "core/http/irequest.h"

#include "core/http/request_snapshot.h"

namespace Network {

namespace {

void ReleaseText(const void* /*data*/, size_t /*size*/, void* text) {
    delete static_cast<std::string*>(text);
}

void KeepStatic(const void* /*data*/, size_t /*size*/, void* /*context*/) {}

}  // namespace

std::string IHttpRequest::GetHost() const {
    return GetHeaderAttr(Http::Request::Header::Host);
}

std::unique_ptr<IHttpRequest> IHttpRequest::Snapshot() const {
    return std::make_unique<RequestSnapshot>(*this);
}

void IHttpRequest::SendReply(Reply reply) {
    SetResponseCode(reply.status);
    if (!reply.contentType.empty()) {
        SetResponseAttr(Http::Response::Header::ContentType, reply.contentType);
    }
    for (const auto& header : reply.headers) {
        SetResponseAttr(header.first, header.second);
    }
    if (reply.stream) {
        SetResponseStream(reply.streamLength, std::move(reply.stream));
    } else if (reply.staticData != nullptr) {
        SetResponseRef(reply.staticData, reply.staticSize, &KeepStatic, nullptr);
    } else if (!reply.text.empty()) {
        auto* text = new std::string(std::move(reply.text));
        SetResponseRef(text->data(), text->size(), &ReleaseText, text);
    }
}

std::unique_ptr<IHttpRequest::IDeferredReply> IHttpRequest::Defer() {
    throw HttpRequestException("This request cannot be answered later.");
}

}  // namespace Network
