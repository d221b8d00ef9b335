// Fuzzes whole requests through the server core (onRequest) with a request object that needs
// no socket: method, path with query, headers and body all come from the input. One server
// with its services lives for the whole run; it has a live channel on a fixture file, so that
// VOD paths reach a real channel.
//
// Input: one byte choosing the method (0..4 the known ones, others a method the request
// object refuses), then the path line, then "Name: value" header lines up to an empty line,
// then the body. In the path "{id}" stands for the live channel's identifier; in the body
// "{file}" stands for the fixture's path.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mediaserver/common/tests/FakeHttpRequest.h"
#include "mediaserver/server/ZOVMediaServer.h"
#include "mediaserver/shares/ZOVSharedFolders.h"
#include "mediaserver/vod/tests/HlsTestSupport.h"
#include "util/md5.h"

namespace {

// The method of a DELETE, TRACE, CONNECT or PATCH request: asking for it throws.
class UnknownMethodRequest : public FakeHttpRequest {
public:
    using FakeHttpRequest::FakeHttpRequest;
    Type GetRequestType() const override {
        throw Network::HttpRequestException("Unknown request type.");
    }
};

struct Harness {
    Harness() {
        server.setServiceThreadCount(0);  // requests come from the fuzzer, not from sockets
        server.setBroadcastPort(0);
        server.setSharedFolders(std::make_shared<const ZOVSharedFolders>(
            std::vector<std::string>{hlstest::fixture("")}));
        server.start();
        auto open = std::make_shared<FakeHttpRequest>(Network::IHttpRequest::POST,
                                                      "/media/getMediaInfo",
                                                      "{\"path\":\"" + file + "\"}");
        server.onRequest(open);
        (void)open->waitForReply();
    }
    ZOVMediaServer server;
    std::string file = hlstest::fixture("bframes.mp4");
    std::string id = md5(file);
};

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string takeLine(std::string& text) {
    const size_t end = text.find('\n');
    std::string line = text.substr(0, end);
    text.erase(0, end == std::string::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness harness;
    if (size == 0) {
        return 0;
    }
    const unsigned method = data[0];
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string path = takeLine(rest);
    path = path.substr(0, path.find('?'));  // the query is not part of the path
    replaceAll(path, "{id}", harness.id);
    std::vector<std::pair<std::string, std::string>> headers;
    for (std::string line = takeLine(rest); !line.empty(); line = takeLine(rest)) {
        const size_t colon = line.find(':');
        headers.emplace_back(line.substr(0, colon),
                             colon == std::string::npos ? "" : line.substr(colon + 1));
    }
    replaceAll(rest, "{file}", harness.file);

    std::shared_ptr<FakeHttpRequest> request;
    const bool known = method <= Network::IHttpRequest::OPTIONS;
    if (known) {
        request = std::make_shared<FakeHttpRequest>(
            static_cast<Network::IHttpRequest::Type>(method), path, rest);
    } else {
        request = std::make_shared<UnknownMethodRequest>(Network::IHttpRequest::GET, path, rest);
    }
    for (const auto& header : headers) {
        request->setHeader(header.first, header.second);
    }
    bool returned = false;
    try {
        harness.server.onRequest(request);
        // Work on the disk workers answers as a failure there would be: a segment name
        // without a number with the 500 page.
        (void)request->waitForReply();
        returned = request->responseCode != 500;
    } catch (const Network::HttpRequestException& e) {
        // No exception carries a code: every "not found" is a reply.
        if (e.GetCode() != 0) {
            __builtin_trap();
        }
    } catch (const std::exception&) {
        // A segment name without a number: the 500 page, as the HTTP server sends it.
    }
    // Every header a reply carries, once.
    std::map<std::string, int> seen;
    for (const auto& header : request->responseHeaders) {
        if (++seen[header.first] > 1) {
            __builtin_trap();
        }
    }
    if (returned && request->responseCode != 200 && request->responseCode != 304 &&
        request->responseCode != 404) {
        __builtin_trap();
    }
    if (!known && returned) {
        __builtin_trap();  // an unknown method never completes
    }
    return 0;
}
