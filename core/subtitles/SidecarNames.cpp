#include "core/subtitles/SidecarNames.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "core/subtitles/Language.h"
#include "core/subtitles/TextDecoding.h"

namespace subtitles {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

bool allOf(std::string_view text, bool (*test)(char)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), test);
}

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The name without its last extension, and the extension ("" when there is none).
std::string_view stemOf(std::string_view name) {
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string_view extensionOf(std::string_view name) {
    const std::string_view stem = stemOf(name);
    return stem.size() == name.size() ? std::string_view() : name.substr(stem.size() + 1);
}

// The extensions of the films another name of the folder may be the subtitles of.
bool isFilmExtension(std::string_view extension) {
    for (const char* film : {"mp4", "m4v", "mov", "mkv", "webm", "avi", "ts", "m2ts", "mpg", "mpeg",
                             "wmv", "flv", "3gp"}) {
        if (equalsIgnoringCase(extension, film)) {
            return true;
        }
    }
    return false;
}

// name is stem, or stem and then '.' and more.
bool extendsStem(std::string_view name, std::string_view stem) {
    return name.substr(0, stem.size()) == stem &&
           (name.size() == stem.size() || name[stem.size()] == '.');
}

// A language word: a code or name that findLanguage() knows, then optionally a script (four
// letters) and a region (two letters or three digits), joined by '-' or '_'.
struct LanguageWord {
    std::string tag;                   // "pt-BR"
    std::string name;                  // "Portuguese"
    std::vector<std::string> subtags;  // "BR"
};

bool readLanguage(std::string_view word, LanguageWord& out) {
    const size_t cut = word.find_first_of("-_");
    const Language* language = findLanguage(word.substr(0, cut));
    if (language == nullptr) {
        return false;
    }
    LanguageWord result{language->tag, language->name, {}};
    bool script = false;
    bool region = false;
    for (size_t at = cut; at != std::string_view::npos;) {
        const size_t next = word.find_first_of("-_", at + 1);
        const std::string_view part = word.substr(at + 1, next - at - 1);
        std::string subtag(part);
        if (!script && !region && part.size() == 4 && allOf(part, isLetter)) {
            script = true;
            std::transform(subtag.begin(), subtag.end(), subtag.begin(), lower);
            subtag[0] = upper(subtag[0]);
        } else if (!region && ((part.size() == 2 && allOf(part, isLetter)) ||
                               (part.size() == 3 && allOf(part, isDigit)))) {
            region = true;
            std::transform(subtag.begin(), subtag.end(), subtag.begin(), upper);
        } else {
            return false;
        }
        result.tag += "-" + subtag;
        result.subtags.push_back(std::move(subtag));
        at = next;
    }
    out = std::move(result);
    return true;
}

// A word of a file name as it may be shown: valid UTF-8, no control characters, no '"'.
std::string shownLabel(std::string_view word) {
    std::string decoded;
    decodeAs(TextEncoding::Utf8, reinterpret_cast<const uint8_t*>(word.data()), word.size(),
             decoded);
    for (char& c : decoded) {
        const auto byte = static_cast<unsigned char>(c);
        c = byte < 0x20 || byte == 0x7F ? ' ' : c == '"' ? '\'' : c;
    }
    return decoded;
}

// What the words after the film's name say (see the header).
SidecarFile describe(std::string_view name, std::string_view words, std::string_view filmExtension,
                     codec::Codec format) {
    SidecarFile file;
    file.fileName = std::string(name);
    file.format = format;
    LanguageWord language;
    std::vector<std::string> labels;
    bool first = true;
    for (size_t at = 0; at < words.size();) {
        size_t end = words.find('.', at + 1);
        end = end == std::string_view::npos ? words.size() : end;
        const std::string_view word = words.substr(at + 1, end - at - 1);
        at = end;
        const bool skipExtension = first && equalsIgnoringCase(word, filmExtension);
        first = false;
        if (word.empty() || skipExtension) {
            continue;
        }
        if (equalsIgnoringCase(word, "forced")) {
            file.forced = true;
        } else if (equalsIgnoringCase(word, "sdh") || equalsIgnoringCase(word, "cc") ||
                   (equalsIgnoringCase(word, "hi") && !file.language.empty())) {
            file.sdh = true;
        } else if (!file.language.empty() || !readLanguage(word, language)) {
            labels.push_back(shownLabel(word));
        } else {
            file.language = language.tag;
        }
    }
    std::vector<std::string> qualifiers = language.subtags;
    qualifiers.insert(qualifiers.end(), labels.begin(), labels.end());
    if (file.sdh) {
        qualifiers.push_back("SDH");
    }
    if (file.forced) {
        qualifiers.push_back("Forced");
    }
    file.displayName = language.name.empty() ? "Subtitles" : language.name;
    for (size_t i = 0; i < qualifiers.size(); ++i) {
        file.displayName += (i == 0 ? " (" : ", ") + qualifiers[i];
    }
    file.displayName += qualifiers.empty() ? "" : ")";
    return file;
}

}  // namespace

std::vector<SidecarFile> findSidecarFiles(std::string_view filmName,
                                          const std::vector<std::string>& folderNames) {
    const std::string_view filmStem = stemOf(filmName);
    const std::string_view filmExtension = extensionOf(filmName);
    // Films whose names the film's name begins: their subtitles may look like this one's.
    std::vector<std::string_view> longerStems;
    for (const std::string& name : folderNames) {
        const std::string_view stem = stemOf(name);
        if (stem.size() > filmStem.size() && isFilmExtension(extensionOf(name)) &&
            extendsStem(stem, filmStem)) {
            longerStems.push_back(stem);
        }
    }
    std::vector<SidecarFile> files;
    for (const std::string& name : folderNames) {
        const std::string_view extension = extensionOf(name);
        const bool srt = equalsIgnoringCase(extension, "srt");
        if (!srt && !equalsIgnoringCase(extension, "vtt")) {
            continue;
        }
        const std::string_view stem = stemOf(name);
        if (!extendsStem(stem, filmStem) ||
            std::any_of(longerStems.begin(), longerStems.end(),
                        [&](std::string_view other) { return extendsStem(stem, other); })) {
            continue;
        }
        files.push_back(describe(name, stem.substr(filmStem.size()), filmExtension,
                                 srt ? codec::Codec::SubRip : codec::Codec::WebVTT));
    }
    std::sort(files.begin(), files.end(),
              [](const SidecarFile& a, const SidecarFile& b) { return a.fileName < b.fileName; });
    std::map<std::string, int> seen;
    for (SidecarFile& file : files) {
        const int same = ++seen[file.displayName];
        if (same > 1) {
            file.displayName += " " + std::to_string(same);
        }
    }
    return files;
}

}  // namespace subtitles
