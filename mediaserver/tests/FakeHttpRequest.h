#pragma once
// A request object for tests that drive the services and the VOD layer without a socket.
// It records what the code under test sets and throws like the real object does.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/http/irequest.h"

class FakeHttpRequest : public Network::IHttpRequest {
public:
    FakeHttpRequest(Type type, std::string path, std::string body = std::string())
        : mType(type), mPath(std::move(path)), mBody(std::move(body)) {}

    void setHeader(const std::string& name, const std::string& value) { mHeaders[name] = value; }

    Type GetRequestType() const override { return mType; }
    std::string GetHeaderAttr(const char* name) const override {
        auto it = mHeaders.find(name);
        return it == mHeaders.end() ? std::string() : it->second;
    }
    size_t GetContentSize() const override { return mBody.size(); }
    void GetContent(void* data, size_t size, bool remove) const override {
        if (size > mBody.size()) {
            throw Network::HttpRequestException("Required length of data buffer more than exists.");
        }
        mBody.copy(static_cast<char*>(data), size);
        if (remove) {
            mBody.erase(0, size);
        }
    }
    std::string GetPath() const override { return mPath; }
    Network::IHttpRequest::Params GetParams() const override { return {}; }
    void SetResponseAttr(const std::string& name, const std::string& value) override {
        responseHeaders.emplace_back(name, value);
    }
    void SetResponseCode(int code) override { responseCode = code; }
    void SetResponseString(const std::string& text) override { responseBody += text; }
    void SetResponseBuf(const void* data, size_t size) override {
        bodyBytes += size;
        if (keepBody) {
            responseBody.append(static_cast<const char*>(data), size);
        }
    }
    void SetResponseFile(const std::string&) override {}
    // A streamed body is pulled whole at once (the base does); one that fails marks the reply
    // as cut short, as the server would close its connection.
    void AbortResponse() override { aborted = true; }
    [[noreturn]] void SetResponseNotFound() override {
        throw Network::HttpRequestException(404, "Could not find content for uri.");
    }
    std::string RequestToString() override { return mPath; }

    std::string header(const std::string& name) const {
        for (const auto& h : responseHeaders) {
            if (h.first == name) return h.second;
        }
        return std::string();
    }

    int responseCode = 200;
    bool aborted = false;
    bool keepBody = true;  // false: the body's bytes are only counted
    size_t bodyBytes = 0;
    std::string responseBody;
    std::vector<std::pair<std::string, std::string>> responseHeaders;

private:
    Type mType;
    std::string mPath;
    mutable std::string mBody;
    std::map<std::string, std::string> mHeaders;
};
