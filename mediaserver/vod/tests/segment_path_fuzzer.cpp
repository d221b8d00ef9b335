// Fuzzes the whole road of a segment: the input is opened as a movie by a VOD channel, which
// is then asked for its playlist and its segments in order, out of order and again, each
// through the reply a client gets (the streamed pieces pulled one by one by the request
// object). Every segment that is answered must
//   - have exactly the length its reply announced, and be a well-formed whole segment for the
//     TS checker (188-byte packets, continuity counters from 0 to 15 on every PID, PES
//     lengths, PSI tables with their CRCs);
//   - come out byte for byte the same when it is asked for again, in any order;
//   - equal the whole-segment reference muxed from the demuxer's readSample
//     (hlstest::referenceSegment), whenever that reference could read every sample the
//     segment plans to carry and each track's times run forward (the reference sorts all the
//     samples by time, while a segment keeps each track in the file's order).
// A reply cut short is a finding: the file does not change under the channel here.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/demux/ZOVGPACMediaInfo.h"
#include "core/demux/ZOVIDemuxer.h"
#include "core/demux/ZOVSampleSource.h"
#include "core/demux/ZOVTrackTiming.h"
#include "core/mpegts/tests/TsChecker.h"
#include "core/segment/ZOVSegmentCuts.h"
#include "core/segment/ZOVTsSegment.h"
#include "mediaserver/common/tests/FakeHttpRequest.h"
#include "mediaserver/vod/ZOVVODChannel.h"
#include "mediaserver/vod/tests/HlsTestSupport.h"

namespace {

// Segments asked for at most, from the start of a file; the last one is always asked too.
constexpr size_t kFirstSegments = 4;

[[noreturn]] void finding(const char* what, const std::string& detail = std::string()) {
    std::fprintf(stderr, "segment_path_fuzzer: %s\n%s\n", what, detail.c_str());
    __builtin_trap();
}

const std::string& moviePath() {
    static const std::string path =
        "/tmp/zov-segment-path-fuzzer-" + std::to_string(static_cast<long>(getpid())) + ".mp4";
    return path;
}

bool writeMovie(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(moviePath().c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

struct Reply {
    int status = 200;
    bool aborted = false;
    std::string body;
    std::string length;  // Content-Length, when announced
};

Reply ask(ZOVVODChannel& channel, const std::string& name) {
    auto request =
        std::make_shared<FakeHttpRequest>(Network::IHttpRequest::GET, "/media/vod/id/" + name);
    Reply reply;
    try {
        const ZOVRoute route = ZOVRoute::parse(request->GetPath());
        request->SendReply(channel.requestContent(*request, route.vod, route.contentType));
    } catch (const Network::HttpRequestException& e) {
        finding("an exception", name + ": " + e.what());
    }
    reply.status = request->responseCode;
    reply.aborted = request->aborted;
    reply.body = request->responseBody;
    reply.length = request->header("Content-Length");
    return reply;
}

// The channel's own view of the file, opened the way a channel opens it: its cuts and the
// plan of each segment.
struct Planner {
    explicit Planner(const std::string& path) : demuxer(ZOVIDemuxer::createInstance()) {
        demuxer->setUri(path);
        if (demuxer->open() != ZOV_SUCCESS) {
            return;
        }
        const GPACMediaInfo info = demuxer->getMediaInfo();
        if (!info.audioTracks().empty()) {
            const int track = static_cast<int>(info.audioTracks().front()->mTrackNumber);
            audio = demuxer->selectTrack(track) == ZOV_SUCCESS ? track : 0;
        }
        if (!info.videoTracks().empty()) {
            const int track = static_cast<int>(info.videoTracks().front()->mTrackNumber);
            video = demuxer->selectTrack(track) == ZOV_SUCCESS ? track : 0;
        }
        std::vector<int> tracks;
        for (int track : {audio, video}) {
            if (track != 0) {
                tracks.push_back(track);
            }
        }
        (void)ZOVTrackTiming::alignTracks(*demuxer, tracks);
        source = demuxer->getSampleSource();
        cuts = ZOVSegmentCuts::ofMedia(*demuxer, audio, video, info.duration());
        if (source) {
            std::string audioProblem;
            std::string videoProblem;
            program = ZOVTsProgram::make(*source, audio, video, audioProblem, videoProblem);
        }
    }
    std::unique_ptr<ZOVIDemuxer> demuxer;
    std::shared_ptr<const ZOVSampleSource> source;
    std::shared_ptr<const ZOVTsProgram> program;
    int audio = 0;
    int video = 0;
    ZOVSegmentCuts cuts;
};

// Whether each track's decoding times never run backwards in the plan.
bool timesRunForward(const ZOVTsProgram::Plan& plan) {
    std::map<uint32_t, int64_t> last;
    for (const ZOVSampleRef& ref : plan.samples) {
        auto known = last.find(ref.track);
        if (known != last.end() && ref.dts < known->second) {
            return false;
        }
        last[ref.track] = ref.dts;
    }
    return true;
}

void checkSegment(const std::string& path, const Planner& planner, size_t index,
                  const Reply& reply) {
    if (reply.aborted) {
        finding("a segment was cut short", std::to_string(index) + ".ts");
    }
    if (reply.status != 200) {
        finding("a segment answered neither 200 nor 404", std::to_string(reply.status));
    }
    if (reply.length != std::to_string(reply.body.size())) {
        finding("a segment's length differs from the one announced",
                reply.length + " announced, " + std::to_string(reply.body.size()) + " sent");
    }
    tscheck::Options options;
    options.checkOrder = false;  // a file's own times may run backwards between fragments
    const tscheck::Report report = tscheck::checkTs(
        reinterpret_cast<const uint8_t*>(reply.body.data()), reply.body.size(), options);
    if (!report.ok()) {
        finding("a segment is not a well-formed transport stream", report.text());
    }
    if (!planner.source) {
        finding("a segment of a file the demuxer cannot open");
    }
    const int64_t start = planner.cuts.start(index);
    const int64_t end = planner.cuts.end(index);
    const ZOVTsProgram::Plan plan = planner.program->plan(*planner.source, start, end);
    if (plan.length != reply.body.size()) {
        finding("a segment differs from its plan's length");
    }
    hlstest::ReferenceReads reads;
    const std::string reference = hlstest::referenceSegment(path, start, end, &reads);
    if (plan.leftOut == 0 && !reads.failed && reads.samples == plan.samples.size() &&
        timesRunForward(plan) && reference != reply.body) {
        finding("a streamed segment differs from the whole-segment reference",
                std::to_string(index) + ".ts: " + std::to_string(reply.body.size()) +
                    " bytes streamed, " + std::to_string(reference.size()) + " in the reference");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!writeMovie(data, size)) {
        return 0;
    }
    const std::string& path = moviePath();
    ZOVVODChannel channel("id");
    const bool opened = channel.setUri(path);
    const Planner planner(path);
    if (opened != (planner.source != nullptr)) {
        finding("the channel and the demuxer disagree on whether the file opens");
    }

    const Reply playlist = ask(channel, "playlist.m3u8");
    if (playlist.status != 200) {
        finding("the playlist did not answer 200");
    }
    const size_t count = planner.cuts.count();
    if (!opened) {
        if (!playlist.body.empty() || ask(channel, "0.ts").status != 404) {
            finding("a file that does not open answered more than nothing");
        }
        return 0;
    }
    // The road under test is the single transport stream's; a file offered as renditions
    // (fragmented MP4, several sound tracks) has its own tests.
    const bool multivariant = playlist.body.find("#EXT-X-STREAM-INF") != std::string::npos ||
                              (!playlist.body.empty() &&
                               playlist.body.find("#EXT-X-TARGETDURATION") == std::string::npos);
    if (multivariant) {
        return 0;
    }
    // One #EXTINF per segment; a file cut into none lists nothing at all.
    const size_t listed = hlstest::listedSegments(playlist.body);
    if (listed != count || (count != 0 && playlist.body.rfind("#EXTM3U", 0) != 0) ||
        (count == 0 && !playlist.body.empty())) {
        finding("the playlist does not list the segments", playlist.body);
    }

    // In order from the start, then the last one and back down (out of order), each once
    // more, then names past either end.
    std::vector<size_t> order;
    for (size_t i = 0; i < count && i < kFirstSegments; ++i) {
        order.push_back(i);
    }
    if (count > kFirstSegments) {
        order.push_back(count - 1);
    }
    for (size_t i = order.size(); i-- > 0;) {
        order.push_back(order[i]);
    }
    std::map<size_t, Reply> first;
    for (size_t index : order) {
        const Reply reply = ask(channel, std::to_string(index) + ".ts");
        auto known = first.find(index);
        if (known != first.end()) {
            if (reply.status != known->second.status || reply.body != known->second.body) {
                finding("a segment came out differently the second time",
                        std::to_string(index) + ".ts");
            }
            continue;
        }
        if (reply.status != 404) {
            checkSegment(path, planner, index, reply);
        } else if (!planner.program
                        ->plan(*planner.source, planner.cuts.start(index), planner.cuts.end(index))
                        .samples.empty()) {
            finding("a segment with samples to carry answered 404", std::to_string(index));
        }
        first.emplace(index, reply);
    }
    if (ask(channel, std::to_string(count) + ".ts").status != 404 ||
        ask(channel, "-1.ts").status != 404) {
        finding("an index past either end did not answer 404");
    }
    return 0;
}
