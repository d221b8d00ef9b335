#include "mediaserver/ZOVRequestBody.h"

#include <rapidjson/document.h>

#include <vector>

#include "core/ZOVConstants.h"

namespace {

constexpr size_t kParseStackCapacity = 1024;

}  // namespace

bool ZOVRequestBody::readPath(const Network::IHttpRequestPtr& request, std::string& path) {
    std::vector<char> text(1, '\0');
    const size_t size = request->GetContentSize();
    if (size <= kMaxBodySize) {
        text.assign(size + 1, '\0');
        request->GetContent(text.data(), size, false);
    }
    // Iterative parsing: a body of nested brackets must not exhaust the thread's stack.
    rapidjson::Document document(nullptr, kParseStackCapacity);
    document.Parse<rapidjson::kParseIterativeFlag>(text.data());
    if (document.HasParseError() || !document.IsObject()) {
        return false;
    }
    const auto member = document.FindMember(ZOV_MEDIASERVER_MEDIA_GETMEDIAINFO_PATH_C);
    if (member == document.MemberEnd() || !member->value.IsString()) {
        return false;
    }
    path.assign(member->value.GetString(), member->value.GetStringLength());
    return true;
}
