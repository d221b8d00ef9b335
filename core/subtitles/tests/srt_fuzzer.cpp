// libFuzzer target: arbitrary bytes decoded as a subtitle file, read as SubRip and as WebVTT,
// and written as WebVTT segments. Every cue is a valid payload with start < end, in order of
// start; every segment is valid UTF-8 and, read back, gives the cues of its window. The
// decoder's fast path (runs of ASCII bytes at once) is checked against the plain one, a code
// point at a time.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/subtitles/SrtReader.h"
#include "core/subtitles/TextDecoding.h"
#include "core/subtitles/WebVttReader.h"
#include "core/subtitles/WebVttSegment.h"
#include "core/subtitles/tests/PayloadCheck.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// UTF-8 decoding and the validity check the plain way: one code point at a time.
void checkUtf8FastPath(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string plain;
    bool valid = true;
    bool afterCr = false;
    for (size_t at = 0; at < size;) {
        const subtitles::CodePoint point = subtitles::codePointAt(bytes, at);
        at += point.length;
        valid = valid && !(point.length == 1 && point.value == 0xFFFD);
        if (point.value == '\n' && afterCr) {
            afterCr = false;
            continue;
        }
        afterCr = point.value == '\r';
        subtitles::appendUtf8(afterCr ? '\n' : point.value == 0 ? 0xFFFD : point.value, plain);
    }
    std::string fast;
    subtitles::decodeAs(subtitles::TextEncoding::Utf8, data, size, fast);
    check(fast == plain);
    check(subtitles::isValidUtf8(bytes) == valid);
}

void checkSegment(const std::vector<subtitles::Cue>& cues, int64_t start, int64_t end) {
    std::string segment;
    subtitles::writeWebVttSegment(cues, start, end, 0, segment);
    check(subtitles::isValidUtf8(segment));
    std::vector<const subtitles::Cue*> visible;
    for (const subtitles::Cue& cue : cues) {
        if (cue.startUs < end && cue.endUs > start) {
            visible.push_back(&cue);
        }
    }
    const std::vector<subtitles::Cue> back = subtitles::readWebVtt(segment);
    check(back.size() == visible.size());
    for (size_t i = 0; i < back.size(); ++i) {
        check(back[i].startUs == visible[i]->startUs / 1000 * 1000);
        check(back[i].text == visible[i]->text);
    }
}

void checkCues(const std::vector<subtitles::Cue>& cues, bool ownMarkup) {
    for (size_t i = 0; i < cues.size(); ++i) {
        check(cues[i].startUs < cues[i].endUs);
        check(i == 0 || cues[i - 1].startUs <= cues[i].startUs);
        check(subtitletest::isPayload(cues[i].text, ownMarkup));
    }
    checkSegment(cues, 0, 6000000);
    if (!cues.empty()) {
        const int64_t middle = cues[cues.size() / 2].startUs;
        checkSegment(cues, middle, middle + 6000000);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkUtf8FastPath(data, size);
    subtitles::DecodedText decoded;
    std::string reason;
    if (!subtitles::decodeText(data, size, decoded, reason)) {
        return 0;
    }
    check(subtitles::isValidUtf8(decoded.text));
    check(decoded.text.find('\r') == std::string::npos);
    checkCues(subtitles::readSrt(decoded.text), true);
    checkCues(subtitles::readWebVtt(decoded.text), false);
    return 0;
}
