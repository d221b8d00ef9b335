#include "mediaserver/ZOVWebService.h"

#include <string>
#include <vector>

#include "core/ZOVUtils.h"
#include "core/http/conditional_request.h"
#include "core/http/http_headers.h"
#include "mediaserver/ZOVWebAssets.h"

namespace {

// The page loads only its own assets and talks only to this server. hls.js feeds the video
// through a blob: URL (Media Source) and runs its demuxer in a worker made from a blob: URL.
const char gPagePolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "media-src 'self' blob:; worker-src 'self' blob:; connect-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

void serve(const Network::IHttpRequestPtr& request, const ZOVWebAsset& asset) {
    request->SetResponseAttr("ETag", asset.etag);
    request->SetResponseAttr("Last-Modified", gWebAssetsLastModified);
    request->SetResponseAttr("Cache-Control", asset.cacheControl);
    if (Network::IsNotModified(*request, {asset.etag, gWebAssetsLastModifiedEpoch})) {
        request->SetResponseCode(304);
        return;
    }
    request->SetResponseAttr(Network::Http::Response::Header::ContentType, asset.contentType);
    request->SetResponseAttr("X-Content-Type-Options", "nosniff");
    if (asset.name[0] == '\0') {
        request->SetResponseAttr("Content-Security-Policy", gPagePolicy);
    }
    // HEAD: the HTTP server sends the headers, with the length of this body, and no body.
    // The assets are part of the program: the reply sends them where they lie, and has
    // nothing to release.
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
