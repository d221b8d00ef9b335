#include "core/subtitles/Cue.h"

#include <algorithm>
#include <cstdint>

namespace subtitles {

void orderCues(std::vector<Cue>& cues) {
    std::stable_sort(cues.begin(), cues.end(),
                     [](const Cue& a, const Cue& b) { return a.startUs < b.startUs; });
    // The first later start after cue i, found by walking back from the end.
    int64_t nextStart = INT64_MAX;
    for (size_t i = cues.size(); i-- > 0;) {
        Cue& cue = cues[i];
        if (cue.endUs <= cue.startUs) {
            const int64_t open =
                cue.startUs > INT64_MAX - kOpenCueUs ? INT64_MAX : cue.startUs + kOpenCueUs;
            cue.endUs = std::min(open, nextStart);
        }
        if (i > 0 && cues[i - 1].startUs < cue.startUs) {
            nextStart = cue.startUs;
        }
    }
}

}  // namespace subtitles
