#pragma once
// The tables behind Language.h: ISO 639 languages, QuickTime's Macintosh language codes,
// and the names of common scripts and regions. Constant data; any thread.

#include <cstddef>
#include <cstdint>

namespace codec {

struct Iso639Language {
    const char* alpha2;         // ISO 639-1
    const char* terminologic;   // ISO 639-2/T
    const char* bibliographic;  // ISO 639-2/B (the /T code where they agree)
    const char* name;           // in English
};
extern const Iso639Language kIso639Languages[];
extern const size_t kIso639LanguageCount;

struct MacLanguage {
    uint16_t code;
    const char* tag;           // RFC 5646
    const char* terminologic;  // ISO 639-2/T
};
extern const MacLanguage kMacLanguages[];
extern const size_t kMacLanguageCount;

struct TagPartName {
    const char* subtag;
    const char* name;
};
extern const TagPartName kScriptNames[];
extern const size_t kScriptNameCount;
extern const TagPartName kRegionNames[];
extern const size_t kRegionNameCount;

}  // namespace codec
