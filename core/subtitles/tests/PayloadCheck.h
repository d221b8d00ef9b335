#pragma once
// What every cue payload the readers give must be, for the fuzz targets: valid UTF-8, lines
// neither empty nor holding "-->"; and, for the payloads the readers write themselves (SubRip,
// mov_text), '<' only in <b>, <i>, <u> and their end tags, properly nested and all closed.

#include <string>
#include <string_view>
#include <vector>

#include "core/subtitles/TextDecoding.h"

namespace subtitletest {

inline bool isPayload(std::string_view text, bool ownMarkup) {
    if (text.empty() || !subtitles::isValidUtf8(text) || text.front() == '\n' ||
        text.back() == '\n' || text.find("\n\n") != std::string_view::npos ||
        text.find("-->") != std::string_view::npos) {
        return false;
    }
    if (!ownMarkup) {
        return true;
    }
    std::vector<char> open;
    for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        const bool closing = text.substr(at, 2) == "</";
        const size_t name = at + (closing ? 2 : 1);
        if (name + 1 >= text.size() || text[name + 1] != '>' ||
            std::string_view("biu").find(text[name]) == std::string_view::npos) {
            return false;
        }
        if (!closing) {
            open.push_back(text[name]);
        } else if (open.empty() || open.back() != text[name]) {
            return false;
        } else {
            open.pop_back();
        }
    }
    return open.empty();
}

}  // namespace subtitletest
