#include "core/subtitles/WebVttReader.h"

#include <string>

#include "core/subtitles/CueTime.h"
#include "core/subtitles/TextLines.h"

namespace subtitles {

namespace {

bool hasArrow(std::string_view line) {
    return line.find("-->") != std::string_view::npos;
}

// line is keyword alone or followed by a blank and more (the WebVTT block keywords).
bool startsBlock(std::string_view line, std::string_view keyword) {
    return line.substr(0, keyword.size()) == keyword &&
           (line.size() == keyword.size() || line[keyword.size()] == ' ' ||
            line[keyword.size()] == '\t');
}

void skipBlock(TextLines& lines) {
    std::string_view line;
    size_t start = 0;
    while (lines.next(line, start) && !line.empty()) {
    }
}

// The header's lines, up to a blank line or to a timing line that leaves no blank line before
// the first cue.
void skipHeader(TextLines& lines) {
    std::string_view line;
    size_t start = 0;
    while (lines.next(line, start) && !line.empty()) {
        if (hasArrow(line)) {
            lines.rewind(start);
            return;
        }
    }
}

}  // namespace

bool hasWebVttHeader(std::string_view text) {
    return text.substr(0, 6) == "WEBVTT" &&
           (text.size() == 6 || text[6] == ' ' || text[6] == '\t' || text[6] == '\n');
}

std::vector<Cue> readWebVtt(std::string_view text) {
    std::vector<Cue> cues;
    TextLines lines(text);
    std::string_view line;
    size_t start = 0;
    if (hasWebVttHeader(text)) {
        skipHeader(lines);
    }
    while (lines.next(line, start)) {
        if (line.empty()) {
            continue;
        }
        if (startsBlock(line, "NOTE") || startsBlock(line, "STYLE") ||
            startsBlock(line, "REGION")) {
            skipBlock(lines);
            continue;
        }
        if (!hasArrow(line) && !(lines.next(line, start) && hasArrow(line))) {
            // Not a cue: the identifier line had no timing line after it.
            if (!line.empty()) {
                skipBlock(lines);
            }
            continue;
        }
        Cue cue;
        if (!parseTimingLine(line, cue.startUs, cue.endUs)) {
            skipBlock(lines);
            continue;
        }
        while (lines.next(line, start)) {
            if (line.empty()) {
                break;
            }
            if (hasArrow(line)) {
                lines.rewind(start);
                break;
            }
            if (!cue.text.empty()) {
                cue.text.push_back('\n');
            }
            cue.text.append(line);
        }
        if (cue.text.find_first_not_of(" \t\n") != std::string::npos) {
            cues.push_back(std::move(cue));
        }
    }
    orderCues(cues);
    return cues;
}

}  // namespace subtitles
