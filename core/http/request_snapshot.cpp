#include "core/http/request_snapshot.h"

#include <strings.h>

#include <algorithm>

#include "core/http/log_text.h"

namespace Network {

namespace {

// Bytes of each part of a request shown in its log line.
constexpr size_t kLoggedPart = 256;

const char* TypeLabel(IHttpRequest::Type type) {
    switch (type) {
        case IHttpRequest::HEAD:
            return "[HEAD]";
        case IHttpRequest::GET:
            return "[GET]";
        case IHttpRequest::PUT:
            return "[PUT]";
        case IHttpRequest::POST:
            return "[POST]";
        case IHttpRequest::OPTIONS:
            return "[OPTION]";
    }
    throw HttpRequestException("Unknown request type.");
}

}  // namespace

RequestSnapshot::RequestSnapshot(const IHttpRequest& request)
    : mType(request.GetRequestType()),
      mPath(request.GetPath()),
      mParams(request.GetParams()),
      mHeaders(request.GetHeaders()),
      mHost(request.GetHost()),
      mBody(request.GetContentSize(), '\0') {
    request.GetContent(mBody.data(), mBody.size(), false);
}

std::string RequestSnapshot::GetHeaderAttr(const char* name) const {
    for (const auto& header : mHeaders) {
        if (strcasecmp(header.first.c_str(), name) == 0) {
            return header.second;
        }
    }
    return std::string();
}

void RequestSnapshot::GetContent(void* data, size_t size, bool remove) const {
    if (size > mBody.size()) {
        throw HttpRequestException("Required length of data buffer more than exists.");
    }
    mBody.copy(static_cast<char*>(data), size);
    if (remove) {
        mBody.erase(0, size);
    }
}

void RequestSnapshot::SetResponseNotFound() {
    throw HttpRequestException(404, "Could not find content for uri.");
}

std::string RequestSnapshot::RequestToString() {
    return RequestLine(*this, mResponseCode);
}

std::string RequestLine(const IHttpRequest& request, int code) {
    std::string text = LogTextBare(request.GetHost(), kLoggedPart);
    text += " - ";
    text += TypeLabel(request.GetRequestType());
    text += " - [ ";
    text += LogTextBare(request.GetPath(), kLoggedPart);
    text += " ] - [ ";
    const size_t size = request.GetContentSize();
    std::string body(std::min(size, kLoggedPart), '\0');
    request.GetContent(body.data(), body.size(), false);
    text += LogTextBare(body, kLoggedPart);
    if (size > body.size()) {
        text += "... (" + std::to_string(size) + " bytes)";
    }
    text += " ] - [";
    text += std::to_string(code);
    text += " ]";
    return text;
}

}  // namespace Network
