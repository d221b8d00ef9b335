#pragma once
// Languages named by files: ISO 639 codes (two letters, or three, bibliographic or
// terminology: "en", "eng"; "fr", "fre", "fra") and English names ("English"), looked up in
// one small table of common subtitle languages. Free functions; any thread.

#include <string_view>

namespace subtitles {

struct Language {
    const char* tag;   // RFC 5646 primary language subtag: the two-letter code where there is one
    const char* name;  // in English
};

// The language a code or English name (any case) stands for; null when the table does not
// know it.
[[nodiscard]] const Language* findLanguage(std::string_view codeOrName);

}  // namespace subtitles
