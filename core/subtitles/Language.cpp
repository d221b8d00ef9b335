#include "core/subtitles/Language.h"

#include <cstring>

namespace subtitles {

namespace {

struct Row {
    Language language;
    const char* bibliographic;  // ISO 639-2/B
    const char* terminology;    // ISO 639-2/T (ISO 639-3)
};

// The languages subtitles are most often found in. Where ISO 639-1 has no code, the tag is
// the three-letter one.
constexpr Row kLanguages[] = {
    {{"ar", "Arabic"}, "ara", "ara"},
    {{"bg", "Bulgarian"}, "bul", "bul"},
    {{"bn", "Bengali"}, "ben", "ben"},
    {{"ca", "Catalan"}, "cat", "cat"},
    {{"cs", "Czech"}, "cze", "ces"},
    {{"cy", "Welsh"}, "wel", "cym"},
    {{"da", "Danish"}, "dan", "dan"},
    {{"de", "German"}, "ger", "deu"},
    {{"el", "Greek"}, "gre", "ell"},
    {{"en", "English"}, "eng", "eng"},
    {{"es", "Spanish"}, "spa", "spa"},
    {{"et", "Estonian"}, "est", "est"},
    {{"eu", "Basque"}, "baq", "eus"},
    {{"fa", "Persian"}, "per", "fas"},
    {{"fi", "Finnish"}, "fin", "fin"},
    {{"fil", "Filipino"}, "fil", "fil"},
    {{"fr", "French"}, "fre", "fra"},
    {{"ga", "Irish"}, "gle", "gle"},
    {{"gl", "Galician"}, "glg", "glg"},
    {{"he", "Hebrew"}, "heb", "heb"},
    {{"hi", "Hindi"}, "hin", "hin"},
    {{"hr", "Croatian"}, "hrv", "hrv"},
    {{"hu", "Hungarian"}, "hun", "hun"},
    {{"id", "Indonesian"}, "ind", "ind"},
    {{"is", "Icelandic"}, "ice", "isl"},
    {{"it", "Italian"}, "ita", "ita"},
    {{"ja", "Japanese"}, "jpn", "jpn"},
    {{"ko", "Korean"}, "kor", "kor"},
    {{"lt", "Lithuanian"}, "lit", "lit"},
    {{"lv", "Latvian"}, "lav", "lav"},
    {{"mk", "Macedonian"}, "mac", "mkd"},
    {{"ms", "Malay"}, "may", "msa"},
    {{"nb", "Norwegian Bokmål"}, "nob", "nob"},
    {{"nl", "Dutch"}, "dut", "nld"},
    {{"nn", "Norwegian Nynorsk"}, "nno", "nno"},
    {{"no", "Norwegian"}, "nor", "nor"},
    {{"pl", "Polish"}, "pol", "pol"},
    {{"pt", "Portuguese"}, "por", "por"},
    {{"ro", "Romanian"}, "rum", "ron"},
    {{"ru", "Russian"}, "rus", "rus"},
    {{"sk", "Slovak"}, "slo", "slk"},
    {{"sl", "Slovenian"}, "slv", "slv"},
    {{"sq", "Albanian"}, "alb", "sqi"},
    {{"sr", "Serbian"}, "srp", "srp"},
    {{"sv", "Swedish"}, "swe", "swe"},
    {{"ta", "Tamil"}, "tam", "tam"},
    {{"th", "Thai"}, "tha", "tha"},
    {{"tr", "Turkish"}, "tur", "tur"},
    {{"uk", "Ukrainian"}, "ukr", "ukr"},
    {{"ur", "Urdu"}, "urd", "urd"},
    {{"vi", "Vietnamese"}, "vie", "vie"},
    {{"yue", "Cantonese"}, "yue", "yue"},
    {{"zh", "Chinese"}, "chi", "zho"},
};

bool sameIgnoringCase(std::string_view text, const char* word) {
    const size_t length = std::strlen(word);
    if (text.size() != length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        char w = word[i];
        w = w >= 'A' && w <= 'Z' ? static_cast<char>(w - 'A' + 'a') : w;
        if (c != w) {
            return false;
        }
    }
    return true;
}

}  // namespace

const Language* findLanguage(std::string_view codeOrName) {
    for (const Row& row : kLanguages) {
        if (sameIgnoringCase(codeOrName, row.language.tag) ||
            sameIgnoringCase(codeOrName, row.bibliographic) ||
            sameIgnoringCase(codeOrName, row.terminology) ||
            sameIgnoringCase(codeOrName, row.language.name)) {
            return &row.language;
        }
    }
    return nullptr;
}

}  // namespace subtitles
