#pragma once
// Language tags: what files say of a track's language (ISO 639-2 codes in mdhd and
// Matroska's Language, QuickTime's Macintosh codes in mdhd, BCP 47 tags in Matroska's
// LanguageBCP47, a token of a subtitle file's name) as the RFC 5646 tags that playlists
// carry (LANGUAGE), and an English name for each (NAME). An empty tag means "no language":
// the attribute is left out. Plain functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace codec {

// An ISO 639-2 code (terminologic or bibliographic, any case) as a tag: the ISO 639-1 code
// where the language has one (eng and "en" give en, fre and fra give fr, ger and deu give
// de, chi and zho give zh), else the three letters in lower case (haw, mul, zxx). Empty for
// und, the empty string, and anything that is not two or three letters.
std::string languageTagOfIso639(std::string_view code);

// A QuickTime Macintosh language code (an mdhd language value below 0x400) as a tag: 0 en,
// 1 fr, 19 zh-Hant, 33 zh-Hans, 49 az-Cyrl, ... Empty for unassigned codes (95 to 127,
// above 151) and for 0x7FFF, "unspecified".
std::string languageTagOfMacCode(uint16_t code);
// The ISO 639-2/T code of a Macintosh language code (0 eng, 19 zho); empty as above.
std::string iso639OfMacCode(uint16_t code);

// A BCP 47 tag as a file gives it (Matroska's LanguageBCP47): checked against the RFC 5646
// syntax (language with up to three extended subtags, script, region, variants, extensions,
// private use, or a private-use tag alone), with each subtag in its usual case (zh-hant-tw
// gives zh-Hant-TW) and a three-letter language that has an ISO 639-1 code shortened to it
// (eng-US gives en-US). Empty when it is not a tag, is und alone, or is longer than 255.
std::string languageTagOfBcp47(std::string_view tag);

// An English name for a tag, for the NAME of a rendition: the language's name, with its
// script and region when the tag has names for them ("Portuguese (Brazil)", "Chinese
// (Traditional)", "Serbian (Latin)"). Empty when the language is not an ISO 639-1 one.
std::string languageName(std::string_view tag);

// What the name of a subtitle file beside a film says: Film.en.srt, Film.eng.srt,
// Film.pt-BR.srt, Film.French.forced.srt. The dot-separated tokens between the film's
// name and the extension are read from the last: "forced" marks forced subtitles,
// "sdh", "cc" and "hi" subtitles for the deaf or hard of hearing; the first other token is
// the language when it is an ISO 639-1 or 639-2 code of a known language, a BCP 47 tag
// whose language is one, or a language's English name (any case). No language otherwise.
struct SubtitleFileName {
    std::string language;  // a tag, or empty
    bool forced = false;
    bool hearingImpaired = false;
};
SubtitleFileName parseSubtitleFileName(std::string_view fileName);

}  // namespace codec
