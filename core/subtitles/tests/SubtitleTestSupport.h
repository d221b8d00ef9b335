#pragma once
// Shared helpers of the subtitle tests: fixture paths and bytes, cues written out for
// comparison.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/subtitles/Cue.h"

namespace subtitles {

// Printed by GoogleTest when a comparison fails.
inline void PrintTo(const Cue& cue, std::ostream* out) {
    *out << "{" << cue.startUs << ", " << cue.endUs << ", \"" << cue.text << "\"}";
}

inline bool operator==(const Cue& a, const Cue& b) {
    return a.startUs == b.startUs && a.endUs == b.endUs && a.text == b.text;
}

}  // namespace subtitles

namespace subtitletest {

// A file of the subtitle fixtures (scripts/fixtures/subtitles.sh).
inline std::string fixture(const std::string& name) {
    const char* binary = std::getenv("ZOV_BINARY_DIR");
    return std::string(binary ? binary : ".") + "/fixtures/subtitles/" + name;
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// ffmpeg's WebVTT output does not escape '&', '<' and '>'; ours does.
inline std::string unescaped(std::string text) {
    const std::pair<const char*, char> entities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
    for (const auto& [entity, character] : entities) {
        const std::string name(entity);
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
            text.replace(at, name.size(), 1, character);
        }
    }
    return text;
}

// Milliseconds, for tables of cues.
constexpr int64_t ms(int64_t value) {
    return value * 1000;
}

}  // namespace subtitletest
