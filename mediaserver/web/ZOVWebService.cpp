#include "mediaserver/web/ZOVWebService.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/http/conditional_request.h"
#include "core/http/http_headers.h"
#include "mediaserver/common/ZOVRequestBody.h"
#include "mediaserver/common/ZOVRoute.h"
#include "mediaserver/web/ZOVWebAssets.h"

namespace {

// The page loads only its own assets and talks only to this server. hls.js feeds the video
// through a blob: URL (Media Source) and runs its demuxer in a worker made from a blob: URL.
const char gPagePolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "media-src 'self' blob:; worker-src 'self' blob:; connect-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// POST /web/details: what the page shows beside each file.
const char kDetailsName[] = "details";

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Accept-Encoding (RFC 9110, 12.5.3): codings separated by commas, each with an optional
// weight (";q=0.5"); weight 0 refuses a coding, "*" stands for every coding not named.
bool acceptsGzip(const std::string& header) {
    double gzip = -1;
    double any = -1;
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find(',', start);
        if (end == std::string::npos) {
            end = header.size();
        }
        const std::string item = header.substr(start, end - start);
        start = end + 1;
        const size_t semicolon = item.find(';');
        std::string coding = trim(item.substr(0, semicolon));
        std::transform(coding.begin(), coding.end(), coding.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        double weight = 1;
        if (semicolon != std::string::npos) {
            const std::string parameter = trim(item.substr(semicolon + 1));
            if (parameter.size() < 2 || std::tolower(parameter[0]) != 'q' || parameter[1] != '=') {
                continue;
            }
            const char* value = parameter.c_str() + 2;
            char* rest = nullptr;
            weight = std::strtod(value, &rest);
            if (rest == value || *rest != '\0' || !(weight >= 0 && weight <= 1)) {
                continue;
            }
        }
        if (coding == "gzip" || coding == "x-gzip") {
            gzip = std::max(gzip, weight);
        } else if (coding == "*") {
            any = weight;
        }
    }
    return gzip >= 0 ? gzip > 0 : any > 0;
}

// An asset that has a gzip form is sent in it to clients that accept gzip. Each form is its
// own representation with its own entity tag; caches keep them apart by Accept-Encoding.
Network::Reply serve(const Network::IHttpRequest& request, const ZOVWebAsset& asset) {
    const bool compressed =
        asset.gzipData != nullptr && acceptsGzip(request.GetHeaderAttr("Accept-Encoding"));
    const char* etag = compressed ? asset.gzipEtag : asset.etag;
    Network::Reply reply;
    reply.Header("ETag", etag);
    reply.Header("Last-Modified", gWebAssetsLastModified);
    reply.Header("Cache-Control", asset.cacheControl);
    if (asset.gzipData != nullptr) {
        reply.Header("Vary", "Accept-Encoding");
    }
    if (Network::IsNotModified(request, {etag, gWebAssetsLastModifiedEpoch})) {
        reply.status = 304;
        return reply;
    }
    reply.contentType = asset.contentType;
    if (compressed) {
        reply.Header("Content-Encoding", "gzip");
    }
    reply.Header("X-Content-Type-Options", "nosniff");
    if (asset.name[0] == '\0') {
        reply.Header("Content-Security-Policy", gPagePolicy);
    }
    // HEAD: the HTTP server sends the headers, with the length of this body, and no body.
    // The assets are part of the program: the reply sends them where they lie.
    reply.staticData = compressed ? asset.gzipData : asset.data;
    reply.staticSize = compressed ? asset.gzipSize : asset.size;
    return reply;
}

}  // namespace

ZOVWebService::ZOVWebService() = default;
ZOVWebService::~ZOVWebService() = default;

void ZOVWebService::setPathCheck(ZOVFileDetails::PathCheck check) {
    mDetails.setPathCheck(std::move(check));
}

void ZOVWebService::setDetailsOpenBudget(std::chrono::milliseconds budget) {
    mDetails.setOpenBudget(budget);
}

bool ZOVWebService::asksForDetails(const Network::IHttpRequest& request, const ZOVRoute& route) {
    return request.GetRequestType() == Network::IHttpRequest::POST &&
           route.elements.size() == 2 && route.elements[1] == kDetailsName;
}

Network::Reply ZOVWebService::requestContent(const Network::IHttpRequest& request,
                                             const ZOVRoute& route) {
    if (asksForDetails(request, route)) {
        return answerDetails(request);
    }
    const Network::IHttpRequest::Type type = request.GetRequestType();
    const std::vector<std::string>& elements = route.elements;
    if (type != Network::IHttpRequest::GET && type != Network::IHttpRequest::HEAD) {
        return Network::Reply();
    }
    const ZOVWebAsset* asset = nullptr;
    if (elements.size() == 1) {
        asset = findWebAsset(std::string());
    } else if (elements.size() == 2) {
        asset = findWebAsset(elements[1]);
    }
    return asset != nullptr ? serve(request, *asset) : Network::Reply();
}

// {"paths":[...]} -> ZOVFileDetails::describe; a body that is not such a list: 404, as the
// other services answer bad bodies.
Network::Reply ZOVWebService::answerDetails(const Network::IHttpRequest& request) {
    std::vector<std::string> paths;
    if (!ZOVRequestBody::readPathList(request, ZOVFileDetails::kMaxPaths, paths)) {
        return Network::Reply::NotFound();
    }
    Network::Reply reply;
    reply.text = mDetails.describe(paths);
    reply.contentType = "application/json;charset=UTF-8";
    reply.Header("Cache-Control", "no-store");
    return reply;
}
