#include "core/subtitles/WebVttSegment.h"

#include <algorithm>

#include "core/subtitles/CueTime.h"

namespace subtitles {

void writeWebVttSegment(const std::vector<Cue>& cues, int64_t windowStartUs, int64_t windowEndUs,
                        uint64_t mpegTs, std::string& out) {
    out.assign("WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:");
    out.append(std::to_string(mpegTs & ((uint64_t{1} << 33) - 1)));
    out.append(",LOCAL:00:00:00.000\n");
    if (windowEndUs <= windowStartUs) {
        return;  // an empty window shows nothing
    }
    const auto end =
        std::lower_bound(cues.begin(), cues.end(), windowEndUs,
                         [](const Cue& cue, int64_t time) { return cue.startUs < time; });
    for (auto cue = cues.begin(); cue != end; ++cue) {
        if (cue->endUs <= windowStartUs || cue->text.empty()) {
            continue;
        }
        out.push_back('\n');
        appendTimestamp(cue->startUs, out);
        out.append(" --> ");
        appendTimestamp(cue->endUs, out);
        out.push_back('\n');
        out.append(cue->text);
        out.push_back('\n');
    }
}

}  // namespace subtitles
