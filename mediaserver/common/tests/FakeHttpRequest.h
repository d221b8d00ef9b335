#pragma once
// A request object for tests that drive the services and the VOD layer without a socket.
// It records what the code under test sets and throws like the real object does. A reply it
// deferred (the server does, for work on its disk workers) is written onto it by
// waitForReply(), on the test's thread.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/http/irequest.h"
#include "mediaserver/common/ZOVRoute.h"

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
    Network::IHttpRequest::Headers GetHeaders() const override {
        return Network::IHttpRequest::Headers(mHeaders.begin(), mHeaders.end());
    }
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

    std::unique_ptr<IDeferredReply> Defer() override {
        class Deferred : public IDeferredReply {
        public:
            explicit Deferred(std::shared_ptr<Pending> pending) : mPending(std::move(pending)) {}
            ~Deferred() override {
                Network::Reply failed;
                failed.status = 500;
                Complete(std::move(failed));  // nothing when completed already
            }
            void Complete(Network::Reply reply) override {
                std::lock_guard<std::mutex> lock(mPending->mutex);
                if (!mPending->done) {
                    mPending->done = true;
                    mPending->reply = std::move(reply);
                    mPending->changed.notify_all();
                }
            }

        private:
            std::shared_ptr<Pending> mPending;
        };
        mPending = std::make_shared<Pending>();
        return std::make_unique<Deferred>(mPending);
    }
    // Whether the reply was deferred; then waits (at most a minute) for it and writes it.
    bool waitForReply() {
        if (!mPending) {
            return false;
        }
        Network::Reply reply;
        {
            std::unique_lock<std::mutex> lock(mPending->mutex);
            mPending->changed.wait_for(lock, std::chrono::minutes(1),
                                       [this] { return mPending->done; });
            reply = std::move(mPending->reply);
        }
        mPending.reset();
        SendReply(std::move(reply));
        return true;
    }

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
    struct Pending {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        Network::Reply reply;
    };

    Type mType;
    std::string mPath;
    mutable std::string mBody;
    std::map<std::string, std::string> mHeaders;
    std::shared_ptr<Pending> mPending;
};

// Asks for the request's path as the server would: ask gets the route parsed from the path
// and returns the reply, which is written onto the request (SendReply); a thrown coded
// exception becomes its status, one without a code 500, as the server answers them.
template <typename Ask>
void answer(FakeHttpRequest& request, Ask ask) {
    try {
        request.SendReply(ask(ZOVRoute::parse(request.GetPath())));
    } catch (const Network::HttpRequestException& e) {
        request.responseCode = e.GetCode() != 0 ? e.GetCode() : 500;
    }
}
