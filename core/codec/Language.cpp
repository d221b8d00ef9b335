#include "core/codec/Language.h"

#include <vector>

#include "core/codec/LanguageTable.h"

namespace codec {
namespace {

constexpr size_t kMaxTagLength = 255;

char lowerChar(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char upperChar(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
template <typename Test>
bool all(std::string_view text, Test test) {
    for (char c : text) {
        if (!test(c)) {
            return false;
        }
    }
    return true;
}
bool isAlnum(char c) {
    return isAlpha(c) || isDigit(c);
}
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = lowerChar(c);
    }
    return out;
}
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowerChar(a[i]) != lowerChar(b[i])) {
            return false;
        }
    }
    return true;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::string_view::npos;
         at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// The language of a two- or three-letter lower-case code (ISO 639-1, 639-2/T or /B).
const Iso639Language* findLanguage(std::string_view code) {
    for (size_t i = 0; i < kIso639LanguageCount; ++i) {
        const Iso639Language& language = kIso639Languages[i];
        if (code == language.alpha2 || code == language.terminologic ||
            code == language.bibliographic) {
            return &language;
        }
    }
    return nullptr;
}

const MacLanguage* findMacLanguage(uint16_t code) {
    for (size_t i = 0; i < kMacLanguageCount; ++i) {
        if (kMacLanguages[i].code == code) {
            return &kMacLanguages[i];
        }
    }
    return nullptr;
}

const char* findPartName(const TagPartName* names, size_t count, std::string_view subtag) {
    for (size_t i = 0; i < count; ++i) {
        if (equalsIgnoringCase(subtag, names[i].subtag)) {
            return names[i].name;
        }
    }
    return nullptr;
}

// A private-use sequence: x followed by subtags of one to eight letters or digits.
bool isPrivateUse(const std::vector<std::string_view>& subtags, size_t from) {
    if (from + 1 >= subtags.size()) {
        return false;
    }
    for (size_t i = from + 1; i < subtags.size(); ++i) {
        if (subtags[i].empty() || subtags[i].size() > 8) {
            return false;
        }
    }
    return true;
}

// The tag's language when it is a known one, from a two- or three-letter token or a tag.
std::string knownLanguageOf(std::string_view token) {
    if (token.find('-') != std::string_view::npos) {
        const std::string tag = languageTagOfBcp47(token);
        const size_t end = tag.find('-');
        return findLanguage(std::string_view(tag).substr(0, end)) != nullptr ? tag : "";
    }
    if ((token.size() == 2 || token.size() == 3) && all(token, isAlpha)) {
        const Iso639Language* language = findLanguage(lower(token));
        return language != nullptr ? language->alpha2 : "";
    }
    for (size_t i = 0; i < kIso639LanguageCount; ++i) {
        if (equalsIgnoringCase(token, kIso639Languages[i].name)) {
            return kIso639Languages[i].alpha2;
        }
    }
    return "";
}

}  // namespace

std::string languageTagOfIso639(std::string_view code) {
    if ((code.size() != 2 && code.size() != 3) || !all(code, isAlpha)) {
        return "";
    }
    const std::string lowered = lower(code);
    if (lowered == "und") {
        return "";
    }
    if (const Iso639Language* language = findLanguage(lowered)) {
        return language->alpha2;
    }
    return lowered.size() == 3 ? lowered : "";
}

std::string languageTagOfMacCode(uint16_t code) {
    const MacLanguage* language = findMacLanguage(code);
    return language != nullptr ? language->tag : "";
}

std::string iso639OfMacCode(uint16_t code) {
    const MacLanguage* language = findMacLanguage(code);
    return language != nullptr ? language->terminologic : "";
}

std::string languageTagOfBcp47(std::string_view tag) {
    if (tag.empty() || tag.size() > kMaxTagLength) {
        return "";
    }
    std::vector<std::string_view> subtags = split(tag, '-');
    for (std::string_view subtag : subtags) {
        if (subtag.empty() || subtag.size() > 8 || !all(subtag, isAlnum)) {
            return "";
        }
    }
    std::string out;
    auto add = [&out](const std::string& subtag) {
        if (!out.empty()) {
            out += '-';
        }
        out += subtag;
    };
    const std::string first = lower(subtags[0]);
    if (first == "x") {
        return isPrivateUse(subtags, 0) ? lower(tag) : "";
    }
    // language: 2-3 letters (then up to three 3-letter extensions), or 5-8 letters
    if (!all(first, isAlpha) || first.size() == 1 || first.size() == 4) {
        return "";
    }
    const Iso639Language* known = first.size() == 3 ? findLanguage(first) : nullptr;
    add(known != nullptr ? known->alpha2 : first);
    size_t i = 1;
    for (int extlang = 0; extlang < 3 && first.size() <= 3 && i < subtags.size() &&
                          subtags[i].size() == 3 && all(subtags[i], isAlpha);
         ++extlang, ++i) {
        add(lower(subtags[i]));
    }
    if (i < subtags.size() && subtags[i].size() == 4 && all(subtags[i], isAlpha)) {
        std::string script = lower(subtags[i++]);
        script[0] = upperChar(script[0]);
        add(script);
    }
    if (i < subtags.size() && ((subtags[i].size() == 2 && all(subtags[i], isAlpha)) ||
                               (subtags[i].size() == 3 && all(subtags[i], isDigit)))) {
        std::string region(subtags[i++]);
        for (char& c : region) {
            c = upperChar(c);
        }
        add(region);
    }
    while (i < subtags.size() &&
           (subtags[i].size() >= 5 || (subtags[i].size() == 4 && isDigit(subtags[i][0])))) {
        add(lower(subtags[i++]));  // variants
    }
    while (i < subtags.size() && subtags[i].size() == 1 && lowerChar(subtags[i][0]) != 'x') {
        add(lower(subtags[i++]));  // an extension: its singleton, then 2-8 characters each
        const size_t start = i;
        while (i < subtags.size() && subtags[i].size() >= 2) {
            add(lower(subtags[i++]));
        }
        if (i == start) {
            return "";
        }
    }
    if (i < subtags.size() && lowerChar(subtags[i][0]) == 'x' && subtags[i].size() == 1) {
        if (!isPrivateUse(subtags, i)) {
            return "";
        }
        for (; i < subtags.size(); ++i) {
            add(lower(subtags[i]));
        }
    }
    if (i != subtags.size() || out == "und") {
        return "";
    }
    return out;
}

std::string languageName(std::string_view tag) {
    const std::vector<std::string_view> subtags = split(tag, '-');
    const std::string primary = lower(subtags[0]);
    const Iso639Language* language =
        (primary.size() == 2 || primary.size() == 3) ? findLanguage(primary) : nullptr;
    if (language == nullptr) {
        return "";
    }
    std::string details;
    for (size_t i = 1; i < subtags.size(); ++i) {
        const char* part = nullptr;
        if (subtags[i].size() == 4) {
            part = findPartName(kScriptNames, kScriptNameCount, subtags[i]);
        } else if (subtags[i].size() == 2 || subtags[i].size() == 3) {
            part = findPartName(kRegionNames, kRegionNameCount, subtags[i]);
        }
        if (part != nullptr) {
            details += details.empty() ? "" : ", ";
            details += part;
        }
    }
    std::string name = language->name;
    return details.empty() ? name : name + " (" + details + ")";
}

SubtitleFileName parseSubtitleFileName(std::string_view fileName) {
    SubtitleFileName out;
    const size_t slash = fileName.rfind('/');
    if (slash != std::string_view::npos) {
        fileName.remove_prefix(slash + 1);
    }
    const size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) {
        return out;
    }
    const std::vector<std::string_view> tokens = split(fileName.substr(0, dot), '.');
    // tokens[0] is the film's own name; the tags follow it.
    for (size_t i = tokens.size(); i-- > 1;) {
        const std::string token = lower(tokens[i]);
        if (token == "forced") {
            out.forced = true;
            continue;
        }
        // "hi" is Hindi's code too: it marks the hearing impaired only after a language.
        if (token == "sdh" || token == "cc" ||
            (token == "hi" && i > 1 && !knownLanguageOf(tokens[i - 1]).empty())) {
            out.hearingImpaired = true;
            continue;
        }
        out.language = knownLanguageOf(tokens[i]);
        break;
    }
    return out;
}

}  // namespace codec
