#include "core/matroska/FrameTiming.h"

#include <algorithm>

#include "core/matroska/TimeMath.h"

namespace matroska {

namespace {

int64_t clampTime(__int128 value) {
    if (value > std::numeric_limits<int64_t>::max()) {
        return std::numeric_limits<int64_t>::max();
    }
    if (value < std::numeric_limits<int64_t>::min()) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(value);
}

// span × k / n without overflow (span <= kMaxDuration × 256, k <= n <= 256).
int64_t share(int64_t span, size_t k, size_t n) {
    return static_cast<int64_t>(static_cast<__int128>(span) * static_cast<__int128>(k) /
                                static_cast<__int128>(n));
}

}  // namespace

void appendBlockFrames(const BlockRecord& block, int64_t codecDelay, int64_t defaultDuration,
                       int64_t nextBlockTime, std::vector<Frame>& out) {
    const size_t n = block.frames.size();
    if (n == 0) {
        return;
    }
    const int64_t gap = nextBlockTime != kNoTime && nextBlockTime > block.time &&
                                nextBlockTime - block.time <= kMaxDuration * 256
                            ? nextBlockTime - block.time
                            : 0;
    int64_t span = 0;
    if (n == 1) {
        span = block.hasDuration ? block.duration : defaultDuration > 0 ? defaultDuration : gap;
    } else {
        span = defaultDuration > 0 ? defaultDuration * static_cast<int64_t>(n)
               : block.hasDuration ? block.duration
                                   : gap;
    }
    const int64_t start = block.time - codecDelay;
    for (size_t k = 0; k < n; ++k) {
        Frame frame;
        frame.pts = start + share(span, k, n);
        frame.dts = frame.pts;
        frame.duration = share(span, k + 1, n) - share(span, k, n);
        frame.offset = block.frames[k].offset;
        frame.size = block.frames[k].size;
        frame.key = block.key;
        out.push_back(frame);
    }
}

void decodeGroup(Frame* frames, size_t count, bool headless, int64_t nextKeyPts, int64_t delay) {
    if (count == 0) {
        return;
    }
    std::vector<int64_t> sorted(count);
    for (size_t i = 0; i < count; ++i) {
        sorted[i] = frames[i].pts;
    }
    std::sort(sorted.begin(), sorted.end());
    // The smallest pts of frames[i..count): no frame may decode after it is presented.
    std::vector<int64_t> suffixMin(count);
    int64_t low = std::numeric_limits<int64_t>::max();
    for (size_t i = count; i-- > 0;) {
        low = std::min(low, frames[i].pts);
        suffixMin[i] = low;
    }
    const int64_t ceiling = nextKeyPts == kNoTime
                                ? std::numeric_limits<int64_t>::max()
                                : clampTime(static_cast<__int128>(nextKeyPts) - delay - 1);
    const int64_t keyDts = frames[0].pts - delay;
    for (size_t i = 0; i < count; ++i) {
        const int64_t base = headless
                                 ? clampTime(static_cast<__int128>(sorted[i]) - delay)
                                 : clampTime(static_cast<__int128>(keyDts) + sorted[i] - sorted[0]);
        frames[i].dts = std::min({base, suffixMin[i], ceiling});
    }
    if (!headless) {
        frames[0].dts = keyDts;  // where keyFrameTimes() says it decodes
    }
    for (size_t i = 0; i < count; ++i) {
        if (frames[i].duration != 0) {
            continue;
        }
        const auto next = std::upper_bound(sorted.begin(), sorted.end(), frames[i].pts);
        const int64_t after = next != sorted.end() ? *next : nextKeyPts;
        if (after != kNoTime && after > frames[i].pts &&
            static_cast<__int128>(after) - frames[i].pts <= kMaxDuration) {
            frames[i].duration = after - frames[i].pts;
        }
    }
}

int64_t measureReorderDelay(const std::vector<Frame>& frames) {
    // Groups: [start, end) ranges of frames, split before each key frame.
    std::vector<std::pair<size_t, size_t>> groups;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i == 0 || frames[i].key) {
            groups.emplace_back(i, i + 1);
        } else {
            groups.back().second = i + 1;
        }
    }
    // The last group is cut off where the reading stopped; it counts only when it is alone.
    if (groups.size() > 1) {
        groups.pop_back();
    }
    __int128 need = 0;
    std::vector<int64_t> sorted;
    for (const auto& [first, last] : groups) {
        sorted.clear();
        for (size_t i = first; i < last; ++i) {
            sorted.push_back(frames[i].pts);
        }
        std::sort(sorted.begin(), sorted.end());
        __int128 lead =
            frames[first].key ? static_cast<__int128>(frames[first].pts) - sorted[0] : 0;
        __int128 reorder = 0;
        for (size_t i = first; i < last; ++i) {
            reorder = std::max<__int128>(reorder,
                                         static_cast<__int128>(sorted[i - first]) - frames[i].pts);
        }
        need = std::max(need, lead + reorder);
    }
    return static_cast<int64_t>(std::min<__int128>(need, kMaxReorderDelay));
}

}  // namespace matroska
