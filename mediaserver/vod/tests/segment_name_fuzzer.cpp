// Fuzzes the segment names a channel is asked for: the input is the last part of a VOD path
// (/media/vod/<id>/<input>). One channel on a six-segment fixture serves the whole run, so
// that the reading state it keeps between requests meets every order of names. A name either
// gets the playlist, the segment its leading number names (byte for byte what a fresh channel
// serves for that index), or 404, or, when std::stol finds no number there, the refusal that
// becomes the 500 page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mediaserver/common/tests/FakeHttpRequest.h"
#include "mediaserver/vod/ZOVVODChannel.h"
#include "mediaserver/vod/tests/HlsTestSupport.h"

namespace {

constexpr int kSegments = 6;  // long.mp4 lasts 32.5 s: cuts near 0, 6, 12, 18, 24 and 30 s

std::shared_ptr<FakeHttpRequest> ask(ZOVVODChannel& channel, const std::string& name) {
    auto request = std::make_shared<FakeHttpRequest>(Network::IHttpRequest::GET,
                                                     "/media/vod/id/" + name);
    const ZOVRoute route = ZOVRoute::parse(request->GetPath());
    request->SendReply(channel.requestContent(*request, route.vod, route.contentType));
    return request;
}

struct Harness {
    Harness() {
        (void)channel.setUri(hlstest::fixture("long.mp4"));
        playlist = ask(channel, "playlist.m3u8")->responseBody;
        for (int i = 0; i < kSegments; ++i) {
            ZOVVODChannel fresh("id");
            (void)fresh.setUri(hlstest::fixture("long.mp4"));
            segments.push_back(ask(fresh, std::to_string(i) + ".ts")->responseBody);
        }
        if (playlist.empty() || segments.back().empty()) {
            __builtin_trap();  // the fixture is missing
        }
    }
    ZOVVODChannel channel{"id"};
    std::string playlist;
    std::vector<std::string> segments;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness harness;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string path = "/media/vod/id/" + input;
    const std::string name = path.substr(path.rfind('/') + 1);
    std::shared_ptr<FakeHttpRequest> reply;
    try {
        reply = ask(harness.channel, input);
    } catch (const Network::HttpRequestException& e) {
        bool number = e.GetCode() == 0;
        try {
            (void)std::stol(name, nullptr, 10);
        } catch (const std::exception&) {
            number = false;  // no leading number, or one beyond a long: refused
        }
        if (number || e.GetCode() != 0) {
            __builtin_trap();
        }
        return 0;
    }
    if (reply->responseCode == 404) {
        return 0;
    }
    if (reply->responseCode != 200) {
        __builtin_trap();
    }
    if (path.find(".m3u8") != std::string::npos) {
        if (reply->responseBody != harness.playlist) {
            __builtin_trap();
        }
        return 0;
    }
    const long index = std::strtol(name.c_str(), nullptr, 10);
    if (index < 0 || index >= kSegments ||
        reply->responseBody != harness.segments[static_cast<size_t>(index)]) {
        __builtin_trap();
    }
    return 0;
}
