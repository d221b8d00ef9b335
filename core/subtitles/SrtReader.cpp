#include "core/subtitles/SrtReader.h"

#include <algorithm>
#include <cstddef>

#include "core/subtitles/CueTextBuilder.h"
#include "core/subtitles/CueTime.h"
#include "core/subtitles/TextLines.h"

namespace subtitles {

namespace {

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A cue number: digits alone, blanks around them allowed.
bool isNumberLine(std::string_view line) {
    const size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string_view::npos) {
        return false;
    }
    const size_t end = line.find_last_not_of(" \t") + 1;
    return std::all_of(line.begin() + static_cast<std::ptrdiff_t>(begin),
                       line.begin() + static_cast<std::ptrdiff_t>(end),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Where the markup that opens at text[from] closes: the first of close or '\n' at or after
// from, remembered so that a line of many openers and no closer is searched once.
class CloserSearch {
public:
    explicit CloserSearch(const char* stops) : mStops(stops) {}
    size_t find(std::string_view text, size_t from) {
        if (mFound == std::string_view::npos ? !mAtEnd : from > mFound) {
            mFound = text.find_first_of(mStops, from);
            mAtEnd = mFound == std::string_view::npos;
        }
        return mFound;
    }

private:
    const char* mStops;
    size_t mFound = std::string_view::npos;
    bool mAtEnd = false;
};

// Where markup may start at or after from: the next '<', '{' or '\\' (text.size() when none).
size_t nextMarkup(std::string_view text, size_t from) {
    for (; from < text.size(); ++from) {
        const char c = text[from];
        if (c == '<' || c == '{' || c == '\\') {
            break;
        }
    }
    return from;
}

// The tag in text[at, end] (text[at] is '<', text[end] is '>'), handed to the builder.
void applyTag(std::string_view tag, CueTextBuilder& builder) {
    size_t at = 1;
    const bool closing = tag[at] == '/';
    at += closing ? 1 : 0;
    size_t nameEnd = at;
    while (nameEnd < tag.size() && isLetter(tag[nameEnd])) {
        ++nameEnd;
    }
    const std::string_view name = tag.substr(at, nameEnd - at);
    if (name.size() == 2 && lower(name[0]) == 'b' && lower(name[1]) == 'r') {
        builder.lineBreak();
        return;
    }
    if (name.size() != 1) {
        return;
    }
    CueStyle style = CueStyle::Bold;
    switch (lower(name[0])) {
        case 'b':
            style = CueStyle::Bold;
            break;
        case 'i':
            style = CueStyle::Italic;
            break;
        case 'u':
            style = CueStyle::Underline;
            break;
        default:
            return;
    }
    if (closing) {
        builder.close(style);
    } else {
        builder.open(style);
    }
}

}  // namespace

bool srtPayload(std::string_view text, std::string& out) {
    const size_t before = out.size();
    out.reserve(before + text.size());
    CueTextBuilder builder(out);
    CloserSearch tagEnd(">\n");
    CloserSearch overrideEnd("}\n");
    size_t plain = 0;  // the text not yet handed to the builder starts here
    auto markup = [&](size_t at, size_t end) {
        builder.text(text.substr(plain, at - plain));
        plain = end;
    };
    for (size_t at = nextMarkup(text, 0); at + 1 < text.size(); at = nextMarkup(text, at + 1)) {
        const char c = text[at];
        const char next = text[at + 1];
        if (c == '<' &&
            (isLetter(next) || (next == '/' && at + 2 < text.size() && isLetter(text[at + 2])))) {
            const size_t end = tagEnd.find(text, at);
            if (end != std::string_view::npos && text[end] == '>') {
                markup(at, end + 1);
                applyTag(text.substr(at, end + 1 - at), builder);
                at = end;
            }
        } else if (c == '{' && next == '\\') {
            const size_t end = overrideEnd.find(text, at);
            if (end != std::string_view::npos && text[end] == '}') {
                markup(at, end + 1);
                at = end;
            }
        } else if (c == '\\' && next == 'N') {
            markup(at, at + 2);
            builder.lineBreak();
            ++at;
        }
    }
    builder.text(text.substr(std::min(plain, text.size())));
    if (!builder.finish()) {
        out.resize(before);
        return false;
    }
    return true;
}

std::vector<Cue> readSrt(std::string_view text) {
    std::vector<Cue> cues;
    bool inCue = false;
    Cue cue;
    size_t bodyBegin = 0;
    // The last line that is not blank, when it may be the next cue's number.
    bool numberSeen = false;
    size_t numberStart = 0;
    auto endCue = [&](size_t bodyEnd) {
        if (inCue && srtPayload(text.substr(bodyBegin, bodyEnd - bodyBegin), cue.text)) {
            cues.push_back(std::move(cue));
        }
        cue.text.clear();
    };
    TextLines lines(text);
    std::string_view line;
    size_t start = 0;
    while (lines.next(line, start)) {
        if (line.find("-->") != std::string_view::npos) {
            endCue(numberSeen ? numberStart : start);
            inCue = parseTimingLine(line, cue.startUs, cue.endUs);
            bodyBegin = std::min(text.size(), start + line.size() + 1);
            numberSeen = false;
        } else if (!isBlankLine(line)) {
            numberSeen = isNumberLine(line);
            numberStart = start;
        }
    }
    endCue(text.size());
    orderCues(cues);
    return cues;
}

}  // namespace subtitles
