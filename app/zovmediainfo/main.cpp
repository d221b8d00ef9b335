// zovmediainfo: prints what the media server sees in a file, through the same demuxer the
// server uses: the media information JSON, and with --samples every sample of the tracks a
// channel would stream (the first AAC and the first H.264 track, or those named with
// --track): track, sample number, decoding and presentation time in microseconds as the
// segments carry them (edit lists applied), size as sent (ADTS header or Annex-B parameter
// sets included) and sync flag.
//
// Standard output carries that document alone, so that it can be piped into a JSON reader;
// log lines go to standard error. Exit status: 0 when the server plays every track of the
// file, 1 when it opens but a track does not play (the document's "notplayed" list names it
// and why) or nothing does (or a sample cannot be read), 2 for a usage error or a file that
// cannot be read. With --segments it lists how a channel cuts the
// file: each segment's index, start and duration in seconds (as the playlist announces them)
// and the first video sample it carries (decoding time, sync flag), so that a person can see
// whether every segment starts on a key frame.

#include <easylogging++.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/demux/ZOVGPACMediaInfo.h"
#include "core/demux/ZOVIDemuxer.h"
#include "core/demux/ZOVTrackTiming.h"
#include "core/foundation/sample.h"
#include "core/foundation/standardoutput.h"
#include "core/segment/ZOVPresentation.h"
#include "core/segment/ZOVSegmentCuts.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: zovmediainfo [--samples] [--segments] [--track N]... <file.mp4>\n"
                 "  prints the media information JSON; --samples lists every sample of the\n"
                 "  selected tracks (default: the first AAC and the first H.264 track);\n"
                 "  --segments lists the segments a channel cuts the file into\n");
}

// The tracks a channel streams: its audio track first, then its video track.
std::vector<int> defaultTracks(const ZOVPresentation& presentation) {
    std::vector<int> tracks;
    for (int track : {presentation.audioTrack(), presentation.videoTrack()}) {
        if (track != 0) {
            tracks.push_back(track);
        }
    }
    return tracks;
}

// Returns false when a selected track ended on a read error before its last sample. The
// times are those a channel streaming these tracks together sends: shifted by the tracks'
// edit lists onto one timeline from zero. Each track's shift is listed before its samples.
bool printSamples(std::FILE* out, ZOVIDemuxer& demuxer, const std::vector<int>& tracks) {
    bool complete = true;
    std::vector<int> selected;
    for (int track : tracks) {
        if (demuxer.selectTrack(track) == ZOV_SUCCESS) {
            selected.push_back(track);
        }
    }
    const std::vector<ZOV_SI64> shifts = ZOVTrackTiming::alignTracks(demuxer, selected);
    std::fprintf(out, "# track sample dts_us pts_us size sync\n");
    for (int track : tracks) {
        const auto at = std::find(selected.begin(), selected.end(), track);
        if (at == selected.end()) {
            std::fprintf(out, "# track %d cannot be selected\n", track);
            complete = false;
            continue;
        }
        std::fprintf(out, "# track %d shift_us %lld edit_offset_us %lld\n", track,
                     static_cast<long long>(shifts[static_cast<size_t>(at - selected.begin())]),
                     static_cast<long long>(demuxer.getEditOffset(track)));
        unsigned number = 1;
        while (!demuxer.reachEndOfTrack(track)) {
            std::unique_ptr<Sample> sample(demuxer.readSample(track));
            if (!sample) {
                std::fprintf(out, "# track %d: sample %u cannot be read\n", track, number);
                complete = false;
                break;
            }
            std::fprintf(out, "%d %u %lld %lld %d %d\n", track, number,
                         static_cast<long long>(sample->dts()),
                         static_cast<long long>(sample->pts()), sample->size(),
                         sample->isKey() ? 1 : 0);
            ++number;
        }
    }
    return complete;
}

std::string seconds(int64_t microseconds) {
    const int64_t milliseconds = (microseconds + 500) / 1000;
    char text[32];
    std::snprintf(text, sizeof(text), "%lld.%03lld", static_cast<long long>(milliseconds / 1000),
                  static_cast<long long>(milliseconds % 1000));
    return text;
}

// The segments of a channel on the file: the default tracks placed as a channel places them,
// cut as a channel cuts them. Returns false when a segment's first video sample cannot be read.
bool printSegments(std::FILE* out, ZOVIDemuxer& demuxer, const GPACMediaInfo& info,
                   const ZOVPresentation& presentation) {
    std::vector<int> selected;
    int audio = 0;
    int video = 0;
    for (int track : defaultTracks(presentation)) {
        if (demuxer.selectTrack(track) == ZOV_SUCCESS) {
            selected.push_back(track);
            (track == presentation.videoTrack() ? video : audio) = track;
        }
    }
    (void)ZOVTrackTiming::alignTracks(demuxer, selected);
    const ZOVSegmentCuts cuts = ZOVSegmentCuts::ofMedia(demuxer, audio, video, info.duration());
    std::fprintf(out, "# segments %zu cut_on %s\n", cuts.count(),
                 cuts.onKeyFrames() ? "key_frames" : "time");
    std::fprintf(out, "# segment start_s duration_s first_video_dts_us sync\n");
    bool complete = true;
    for (size_t i = 0; i < cuts.count(); ++i) {
        std::fprintf(out, "%zu %s %s", i, seconds(cuts.start(i)).c_str(),
                     seconds(cuts.duration(i)).c_str());
        std::unique_ptr<Sample> first;
        if (video != 0 &&
            demuxer.seek(video, static_cast<ZOV_UI64>(cuts.start(i))) == ZOV_SUCCESS) {
            first.reset(demuxer.readSample(video));
            complete = complete && first != nullptr;
        }
        if (first && first->dts() < cuts.end(i)) {
            std::fprintf(out, " %lld %d\n", static_cast<long long>(first->dts()),
                         first->isKey() ? 1 : 0);
        } else {
            std::fprintf(out, " - -\n");  // no video in this segment
        }
    }
    return complete;
}

}  // namespace

int main(int argc, char** argv) {
    // Standard output for the document alone: the log goes to standard error.
    std::FILE* out = keepStandardOutput();
    // Log lines of a look at a file belong on the terminal, not in a server's log file.
    el::Loggers::reconfigureAllLoggers(el::ConfigurationType::ToFile, "false");
    bool samples = false;
    bool segments = false;
    std::vector<int> tracks;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--samples") == 0) {
            samples = true;
        } else if (std::strcmp(argv[i], "--segments") == 0) {
            segments = true;
        } else if (std::strcmp(argv[i], "--track") == 0 && i + 1 < argc) {
            tracks.push_back(std::atoi(argv[++i]));
        } else if (argv[i][0] == '-' || !path.empty()) {
            usage();
            return 2;
        } else {
            path = argv[i];
        }
    }
    if (path.empty() || (samples && segments)) {
        usage();
        return 2;
    }
    std::unique_ptr<ZOVIDemuxer> demuxer(ZOVIDemuxer::createInstance());
    demuxer->setUri(path);
    const bool opened = demuxer->open() == ZOV_SUCCESS;
    GPACMediaInfo info = demuxer->getMediaInfo();
    // What a channel would offer of the file, and what it would leave out.
    const ZOVPresentation presentation = ZOVPresentation::of(demuxer->getTrackFormats());
    info.setNotPlayed(presentation.notPlayed());
    std::fprintf(out, "%s\n", info.toJSON().c_str());
    if (!opened) {
        std::fflush(out);
        return 2;
    }
    const bool playable = !defaultTracks(presentation).empty() && presentation.notPlayed().empty();
    bool complete = true;
    if (samples) {
        if (tracks.empty()) {
            tracks = defaultTracks(presentation);
        }
        complete = printSamples(out, *demuxer, tracks);
    } else if (segments) {
        complete = printSegments(out, *demuxer, info, presentation);
    }
    std::fflush(out);
    return playable && complete ? 0 : 1;
}
