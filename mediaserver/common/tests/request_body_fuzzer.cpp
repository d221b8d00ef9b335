// Fuzzes the reading of JSON request bodies ({"path": ...} and {"paths": [...]}) through a
// request that carries the input as its body, and the input taken as a path on disk: the
// form clients get (ZOVPathText) and the log's (logText) are valid UTF-8 without a control
// byte that could end a line, and the client's form names the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/foundation/logtext.h"
#include "mediaserver/common/ZOVPathText.h"
#include "mediaserver/common/ZOVRequestBody.h"

namespace {

class BodyRequest : public Network::IHttpRequest {
public:
    BodyRequest(const uint8_t* data, size_t size)
        : mBody(reinterpret_cast<const char*>(data), size) {}

    Type GetRequestType() const override { return POST; }
    std::string GetHeaderAttr(const char*) const override { return std::string(); }
    size_t GetContentSize() const override { return mBody.size(); }
    void GetContent(void* data, size_t size, bool) const override {
        if (size > mBody.size()) {
            throw Network::HttpRequestException("Required length of data buffer more than exists.");
        }
        std::memcpy(data, mBody.data(), size);
    }
    std::string GetPath() const override { return "/system/getDirectoryContent"; }
    Params GetParams() const override { return Params(); }
    Headers GetHeaders() const override { return Headers(); }
    void SetResponseAttr(const std::string&, const std::string&) override {}
    void SetResponseCode(int) override {}
    void SetResponseString(const std::string&) override {}
    void SetResponseBuf(const void*, size_t) override {}
    void SetResponseFile(const std::string&) override {}
    [[noreturn]] void SetResponseNotFound() override {
        throw Network::HttpRequestException(404, "Could not find content for uri.");
    }
    std::string RequestToString() override { return std::string(); }

private:
    std::string mBody;
};

}  // namespace

namespace {

bool validUtf8(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8SequenceLength(text, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

void checkPathForms(const std::string& bytes) {
    const std::string client = ZOVPathText::toClient(bytes);
    std::string back;
    if (!validUtf8(client) || !validUtf8(ZOVPathText::forDisplay(bytes))) {
        __builtin_trap();
    }
    // A path on disk holds no NUL; any other bytes come back as they were.
    if (bytes.find('\0') == std::string::npos &&
        (!ZOVPathText::fromClient(client, back) || back != bytes)) {
        __builtin_trap();
    }
    for (const size_t limit : {size_t{7}, size_t{256}}) {
        const std::string line = logText(bytes, limit);
        for (const char c : line) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                __builtin_trap();
            }
        }
        if (!validUtf8(line)) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkPathForms(std::string(reinterpret_cast<const char*>(data), size));
    BodyRequest request(data, size);
    std::string path;
    if (ZOVRequestBody::readPath(request, path) && size <= ZOVRequestBody::kMaxBodySize) {
        // A path read from a body is never longer than the body itself.
        if (path.size() > size) {
            __builtin_trap();
        }
    }
    std::vector<std::string> paths;
    if (ZOVRequestBody::readPathList(request, 3, paths)) {
        // At most the count asked for, and never more text than the body held.
        size_t total = 0;
        for (const std::string& p : paths) {
            total += p.size();
        }
        if (paths.size() > 3 || total > size) {
            __builtin_trap();
        }
    }
    return 0;
}
