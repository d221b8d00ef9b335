#include "mediaserver/common/ZOVRequestBody.h"

#include <rapidjson/document.h>

#include <utility>

#include "core/foundation/constants.h"

namespace {

constexpr size_t kParseStackCapacity = 1024;

// The body as zero-terminated text, or empty text when it is longer than limit; the body
// stays in the request. Iterative parsing: a body of nested brackets must not exhaust the
// thread's stack.
bool parseBody(const Network::IHttpRequest& request, size_t limit,
               rapidjson::Document& document) {
    std::vector<char> text(1, '\0');
    const size_t size = request.GetContentSize();
    if (size <= limit) {
        text.assign(size + 1, '\0');
        request.GetContent(text.data(), size, false);
    }
    document.Parse<rapidjson::kParseIterativeFlag>(text.data());
    return !document.HasParseError() && document.IsObject();
}

}  // namespace

bool ZOVRequestBody::readPath(const Network::IHttpRequest& request, std::string& path) {
    rapidjson::Document document(nullptr, kParseStackCapacity);
    if (!parseBody(request, kMaxBodySize, document)) {
        return false;
    }
    const auto member = document.FindMember(ZOV_MEDIASERVER_MEDIA_GETMEDIAINFO_PATH_C);
    if (member == document.MemberEnd() || !member->value.IsString()) {
        return false;
    }
    path.assign(member->value.GetString(), member->value.GetStringLength());
    return true;
}

bool ZOVRequestBody::readPathList(const Network::IHttpRequest& request, size_t maxCount,
                                  std::vector<std::string>& paths) {
    rapidjson::Document document(nullptr, kParseStackCapacity);
    if (!parseBody(request, kMaxListBodySize, document)) {
        return false;
    }
    const auto member = document.FindMember("paths");
    if (member == document.MemberEnd() || !member->value.IsArray()) {
        return false;
    }
    std::vector<std::string> found;
    for (const auto& value : member->value.GetArray()) {
        if (!value.IsString()) {
            return false;
        }
        if (found.size() < maxCount) {
            found.emplace_back(value.GetString(), value.GetStringLength());
        }
    }
    paths = std::move(found);
    return true;
}
