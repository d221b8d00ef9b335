#include "core/http/http_request.h"

#include <event2/buffer.h>
#include <event2/keyvalq_struct.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "core/http/request_snapshot.h"
#include "core/http/request_target.h"

namespace Network {

namespace {

// Closes a descriptor unless ownership was handed on.
class FileGuard {
public:
    explicit FileGuard(int fd) : mFd(fd) {}
    ~FileGuard() {
        if (mFd >= 0) {
            ::close(mFd);
        }
    }
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;
    int get() const { return mFd; }
    int release() {
        const int fd = mFd;
        mFd = -1;
        return fd;
    }

private:
    int mFd;
};

// The reply of a deferred request, completed from any thread through its loop's mailbox.
class DeferredReply final : public IHttpRequest::IDeferredReply {
public:
    DeferredReply(std::shared_ptr<LoopMailbox> mailbox, evhttp_request* request)
        : mMailbox(std::move(mailbox)), mRequest(request) {}
    ~DeferredReply() override {
        if (!mCompleted) {
            Reply failed;
            failed.status = 500;  // the server's 500 page
            Complete(std::move(failed));
        }
    }
    void Complete(Reply reply) override {
        if (!mCompleted) {
            mCompleted = true;
            (void)mMailbox->Post(mRequest, std::move(reply));  // dropped once the loop ended
        }
    }

private:
    std::shared_ptr<LoopMailbox> mMailbox;
    evhttp_request* mRequest;
    bool mCompleted = false;
};

}  // namespace

HttpRequest::HttpRequest(evhttp_request* request, std::shared_ptr<LoopMailbox> mailbox)
    : mRequest(request), mMailbox(std::move(mailbox)) {}

std::unique_ptr<IHttpRequest::IDeferredReply> HttpRequest::Defer() {
    if (!mMailbox || mDeferred || mStreamed) {
        throw HttpRequestException("This request cannot be answered later.");
    }
    mDeferred = true;
    return std::make_unique<DeferredReply>(mMailbox, mRequest);
}

IHttpRequest::Headers HttpRequest::GetHeaders() const {
    Headers headers;
    const evkeyvalq* input = GetInputHeaders();
    for (const evkeyval* header = input->tqh_first; header != nullptr;
         header = header->next.tqe_next) {
        headers.emplace_back(header->key, header->value);
    }
    return headers;
}

std::string HttpRequest::GetHost() const {
    std::string authority;
    if (AbsoluteFormAuthority(evhttp_request_get_uri(mRequest), authority)) {
        return authority;
    }
    const std::string host = GetHeaderAttr(Http::Request::Header::Host);
    return host.empty() ? LocalAuthority(mRequest) : host;
}

IHttpRequest::Type HttpRequest::GetRequestType() const {
    switch (evhttp_request_get_command(mRequest)) {
        case EVHTTP_REQ_GET:
            return GET;
        case EVHTTP_REQ_POST:
            return POST;
        case EVHTTP_REQ_HEAD:
            return HEAD;
        case EVHTTP_REQ_PUT:
            return PUT;
        case EVHTTP_REQ_OPTIONS:
            return OPTIONS;
        default:
            throw HttpRequestException("Unknown request type.");
    }
}

evkeyvalq* HttpRequest::GetInputHeaders() const {
    if (mInputHeaders == nullptr) {
        mInputHeaders = evhttp_request_get_input_headers(mRequest);
        if (mInputHeaders == nullptr) {
            throw HttpRequestException("Failed to get http input headers.");
        }
    }
    return mInputHeaders;
}

std::string HttpRequest::GetHeaderAttr(const char* name) const {
    const char* value = evhttp_find_header(GetInputHeaders(), name);
    return value != nullptr ? std::string(value) : std::string();
}

evbuffer* HttpRequest::GetInputBuf() const {
    if (mInputBuffer == nullptr) {
        mInputBuffer = evhttp_request_get_input_buffer(mRequest);
        if (mInputBuffer == nullptr) {
            throw HttpRequestException("Failed to get input buffer.");
        }
    }
    return mInputBuffer;
}

size_t HttpRequest::GetContentSize() const {
    return evbuffer_get_length(GetInputBuf());
}

void HttpRequest::GetContent(void* data, size_t size, bool remove) const {
    if (size > GetContentSize()) {
        throw HttpRequestException("Required length of data buffer more than exists.");
    }
    if (size == 0) {
        return;
    }
    const ev_ssize_t copied = remove ? evbuffer_remove(GetInputBuf(), data, size)
                                     : evbuffer_copyout(GetInputBuf(), data, size);
    if (copied < 0 || static_cast<size_t>(copied) != size) {
        throw HttpRequestException("Failed to get input data.");
    }
}

const evhttp_uri* HttpRequest::GetUri() const {
    if (mUri == nullptr) {
        mUri = evhttp_request_get_evhttp_uri(mRequest);
        if (mUri == nullptr) {
            throw HttpRequestException("Failed to get uri.");
        }
    }
    return mUri;
}

std::string HttpRequest::GetPath() const {
    const evhttp_uri* uri = GetUri();
    // A request target in origin form is a path from its first character, even when it
    // starts with "//": the URI parser would read "//system/x" as the host "system" and the
    // path "/x", so such targets are cut at the query by hand.
    const char* target = evhttp_request_get_uri(mRequest);
    if (target != nullptr && target[0] == '/') {
        return std::string(target, std::strcspn(target, "?#"));
    }
    const char* path = evhttp_uri_get_path(uri);
    return path != nullptr ? std::string(path) : std::string();
}

IHttpRequest::Params HttpRequest::GetParams() const {
    Params params;
    const char* query = evhttp_uri_get_query(GetUri());
    if (query == nullptr) {
        return params;
    }
    const std::string text(query);
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(text.find('&', start), text.size());
        const std::string piece = text.substr(start, end - start);
        const size_t eq = piece.find('=');
        if (eq == std::string::npos) {
            params[piece] = std::string();
        } else {
            params[piece.substr(0, eq)] = piece.substr(eq + 1);
        }
        if (end == text.size()) {
            break;
        }
        start = end + 1;
    }
    return params;
}

void HttpRequest::SetResponseAttr(const std::string& name, const std::string& value) {
    if (mOutputHeaders == nullptr) {
        mOutputHeaders = evhttp_request_get_output_headers(mRequest);
        if (mOutputHeaders == nullptr) {
            throw HttpRequestException("Failed to get http output headers.");
        }
    }
    if (evhttp_add_header(mOutputHeaders, name.c_str(), value.c_str()) != 0) {
        throw HttpRequestException("Failed to set response header attribute.");
    }
}

void HttpRequest::SetResponseCode(int code) {
    mResponseCode = code;
}

evbuffer* HttpRequest::GetOutputBuf() const {
    if (mOutputBuffer == nullptr) {
        mOutputBuffer = evhttp_request_get_output_buffer(mRequest);
        if (mOutputBuffer == nullptr) {
            throw HttpRequestException("Failed to get output buffer.");
        }
    }
    return mOutputBuffer;
}

void HttpRequest::SetResponseString(const std::string& text) {
    if (evbuffer_add(GetOutputBuf(), text.data(), text.size()) != 0) {
        throw HttpRequestException("Failed to make response.");
    }
}

void HttpRequest::FreeBuf(const void* data, size_t /*size*/, void* /*arg*/) {
    ::operator delete(const_cast<void*>(data));
}

void HttpRequest::SetResponseBuf(const void* data, size_t size) {
    evbuffer* output = GetOutputBuf();
    if (size == 0) {
        return;
    }
    void* block = ::operator new(size, std::nothrow);
    if (block == nullptr) {
        throw HttpRequestException("Failed to make response.");
    }
    std::memcpy(block, data, size);
    if (evbuffer_add_reference(output, block, size, &HttpRequest::FreeBuf, nullptr) != 0) {
        ::operator delete(block);
        throw HttpRequestException("Failed to make response.");
    }
}

void HttpRequest::SetResponseRef(const void* data, size_t size, ReleaseFn release, void* context) {
    evbuffer* output = nullptr;
    try {
        output = GetOutputBuf();
    } catch (...) {
        release(data, size, context);
        throw;
    }
    // libevent calls release once it has sent the bytes or drops the buffer.
    if (size == 0 || evbuffer_add_reference(output, data, size, release, context) != 0) {
        release(data, size, context);
        if (size != 0) {
            throw HttpRequestException("Failed to make response.");
        }
    }
}

void HttpRequest::SetResponseStream(uint64_t length, std::unique_ptr<IResponseBody> body) {
    if (mStreamed || evbuffer_get_length(GetOutputBuf()) != 0) {
        throw HttpRequestException("Failed to make response.");  // one body per reply
    }
    SetResponseAttr("Content-Length", std::to_string(length));
    mStreamed = true;
    mStreamLength = length;
    mStreamBody = std::move(body);
}

void HttpRequest::SetResponseFile(const std::string& fileName) {
    FileGuard file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        throw HttpRequestException(404, "Could not find content for uri.");
    }
    const off_t size = ::lseek(file.get(), 0, SEEK_END);
    if (size < 0 || ::lseek(file.get(), 0, SEEK_SET) != 0) {
        throw HttpRequestException("Failed to calc file size.");
    }
    evbuffer* output = GetOutputBuf();
    if (size == 0) {
        return;
    }
    // On success libevent owns the descriptor and closes it once the file is sent.
    if (evbuffer_add_file(output, file.get(), 0, size) != 0) {
        throw HttpRequestException("Failed to make response.");
    }
    file.release();
}

void HttpRequest::SetResponseNotFound() {
    throw HttpRequestException(404, "Could not find content for uri.");
}

std::string HttpRequest::RequestToString() {
    return RequestLine(*this, mResponseCode);
}

}  // namespace Network
