// Fuzzes the reading of JSON request bodies ({"path": ...} and {"paths": [...]}) through a
// request that carries the input as its body.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto request = std::make_shared<BodyRequest>(data, size);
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
