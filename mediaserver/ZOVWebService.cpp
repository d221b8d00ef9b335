#include "mediaserver/ZOVWebService.h"

#include <time.h>

#include <string>
#include <vector>

#include "core/ZOVUtils.h"
#include "core/http/http_headers.h"
#include "mediaserver/ZOVWebAssets.h"

namespace {

// The page loads only its own assets and talks only to this server. hls.js feeds the video
// through a blob: URL (Media Source) and runs its demuxer in a worker made from a blob: URL.
const char gPagePolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "media-src 'self' blob:; worker-src 'self' blob:; connect-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// If-None-Match holds "*" or a comma-separated list of entity tags; a GET compares them
// weakly (RFC 9110, 13.1.2), so a "W/" prefix does not matter.
bool anyTagMatches(const std::string& header, const std::string& etag) {
    size_t start = 0;
    while (start <= header.size()) {
        size_t end = header.find(',', start);
        if (end == std::string::npos) {
            end = header.size();
        }
        std::string tag = trim(header.substr(start, end - start));
        if (tag == "*") {
            return true;
        }
        if (tag.compare(0, 2, "W/") == 0) {
            tag.erase(0, 2);
        }
        if (tag == etag) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// An IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT") in seconds since 1970, or -1.
long long parseHttpDate(const std::string& text) {
    struct tm parts = {};
    const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
    if (end == nullptr || *end != '\0') {
        return -1;
    }
    return static_cast<long long>(timegm(&parts));
}

// RFC 9110, 13.2.2: If-None-Match decides when present; If-Modified-Since only without it.
bool notModified(const Network::IHttpRequestPtr& request, const ZOVWebAsset& asset) {
    const std::string tags = request->GetHeaderAttr("If-None-Match");
    if (!tags.empty()) {
        return anyTagMatches(tags, asset.etag);
    }
    const std::string since = request->GetHeaderAttr("If-Modified-Since");
    if (since.empty()) {
        return false;
    }
    const long long sinceEpoch = parseHttpDate(since);
    return sinceEpoch >= 0 && gWebAssetsLastModifiedEpoch <= sinceEpoch;
}

void serve(const Network::IHttpRequestPtr& request, const ZOVWebAsset& asset) {
    request->SetResponseAttr("ETag", asset.etag);
    request->SetResponseAttr("Last-Modified", gWebAssetsLastModified);
    request->SetResponseAttr("Cache-Control", asset.cacheControl);
    if (notModified(request, asset)) {
        request->SetResponseCode(304);
        return;
    }
    request->SetResponseAttr(Network::Http::Response::Header::ContentType, asset.contentType);
    request->SetResponseAttr("X-Content-Type-Options", "nosniff");
    if (asset.name[0] == '\0') {
        request->SetResponseAttr("Content-Security-Policy", gPagePolicy);
    }
    // HEAD: libevent sends the headers, with the length of this body, and no body. The
    // assets are part of the program: the reply sends them where they lie, and has nothing
    // to release.
    request->SetResponseRef(
        asset.data, asset.size, [](const void*, size_t, void*) {}, nullptr);
}

}  // namespace

ZOVWebService::ZOVWebService() = default;
ZOVWebService::~ZOVWebService() = default;

void ZOVWebService::requestContent(Network::IHttpRequestPtr request) {
    const Network::IHttpRequest::Type type = request->GetRequestType();
    if (type != Network::IHttpRequest::GET && type != Network::IHttpRequest::HEAD) {
        return;
    }
    const std::vector<std::string> elements = ZOVUtils::splitUri(request->GetPath());
    const ZOVWebAsset* asset = nullptr;
    if (elements.size() == 1) {
        asset = findWebAsset(std::string());
    } else if (elements.size() == 2) {
        asset = findWebAsset(elements[1]);
    }
    if (asset != nullptr) {
        serve(request, *asset);
    }
}
