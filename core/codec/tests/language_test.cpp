// Language tags from each form files give them, their English names, and subtitle files'
// names.

#include <gtest/gtest.h>

#include "core/codec/Language.h"

TEST(Language, Iso639CodesBecomeTheShortestTag) {
    const std::pair<const char*, const char*> cases[] = {
        {"eng", "en"}, {"fre", "fr"},  {"fra", "fr"},  {"ger", "de"},  {"deu", "de"},
        {"chi", "zh"}, {"zho", "zh"},  {"dut", "nl"},  {"cze", "cs"},  {"ENG", "en"},
        {"en", "en"},  {"haw", "haw"}, {"mul", "mul"}, {"zxx", "zxx"},  // no ISO 639-1 code
        {"und", ""},   {"", ""},       {"e1g", ""},    {"xq", ""},     {"engl", ""},
    };
    for (const auto& [code, tag] : cases) {
        EXPECT_EQ(codec::languageTagOfIso639(code), tag) << code;
    }
}

TEST(Language, MacintoshCodes) {
    struct Case {
        uint16_t code;
        const char* tag;
        const char* iso;
    };
    const Case cases[] = {
        {0, "en", "eng"},       {1, "fr", "fra"},       {2, "de", "deu"},  {12, "ar", "ara"},
        {19, "zh-Hant", "zho"}, {33, "zh-Hans", "zho"}, {94, "eo", "epo"}, {128, "cy", "cym"},
        {151, "nn", "nno"},     {95, "", ""},           {127, "", ""},     {152, "", ""},
        {0x7FFF, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(codec::languageTagOfMacCode(c.code), c.tag) << c.code;
        EXPECT_EQ(codec::iso639OfMacCode(c.code), c.iso) << c.code;
    }
}

TEST(Language, Bcp47TagsPassAfterTheSyntaxCheck) {
    const std::pair<const char*, const char*> cases[] = {
        {"en", "en"},
        {"en-US", "en-US"},
        {"zh-hant-tw", "zh-Hant-TW"},
        {"ZH-HANS", "zh-Hans"},
        {"es-419", "es-419"},
        {"eng-GB", "en-GB"},
        {"sl-rozaj-biske", "sl-rozaj-biske"},
        {"de-CH-1901", "de-CH-1901"},
        {"zh-yue-HK", "zh-yue-HK"},
        {"en-a-bbb-x-a-ccc", "en-a-bbb-x-a-ccc"},
        {"x-whatever", "x-whatever"},
        {"haw", "haw"},
        {"und", ""},
        {"", ""},
        {"en--US", ""},
        {"en-", ""},
        {"abcd", ""},
        {"e", ""},
        {"en_US", ""},
        {"en-US-x", ""},
        {"en-a", ""},
        {"toolongtag", ""},
        {"en-GB-oed", ""},
        {"1en", ""},
    };
    for (const auto& [given, tag] : cases) {
        EXPECT_EQ(codec::languageTagOfBcp47(given), tag) << given;
    }
    EXPECT_EQ(codec::languageTagOfBcp47(std::string(256, 'a')), "");
}

TEST(Language, EnglishNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"en", "English"},
        {"fr", "French"},
        {"el", "Greek"},
        {"nb", "Norwegian Bokmål"},
        {"pt-BR", "Portuguese (Brazil)"},
        {"zh-Hant", "Chinese (Traditional)"},
        {"zh-Hans-CN", "Chinese (Simplified, China)"},
        {"es-419", "Spanish (Latin America)"},
        {"sr-Latn-RS", "Serbian (Latin)"},
        {"deu", "German"},
        {"haw", ""},
        {"", ""},
    };
    for (const auto& [tag, name] : cases) {
        EXPECT_EQ(codec::languageName(tag), name) << tag;
    }
}

TEST(Language, SubtitleFileNames) {
    struct Case {
        const char* name;
        const char* language;
        bool forced, hearingImpaired;
    };
    const Case cases[] = {
        {"Film.en.srt", "en", false, false},
        {"Film.eng.srt", "en", false, false},
        {"Film.fre.vtt", "fr", false, false},
        {"Film.pt-BR.srt", "pt-BR", false, false},
        {"Film.zh-hant.srt", "zh-Hant", false, false},
        {"Film.French.forced.srt", "fr", true, false},
        {"Film.en.sdh.srt", "en", false, true},
        {"Film.en.hi.srt", "en", false, true},
        {"Film.hi.srt", "hi", false, false},  // Hindi
        {"/films/My.Film.2019.de.srt", "de", false, false},
        {"Film.srt", "", false, false},
        {"Film.2019.srt", "", false, false},
        {"Film.xq.srt", "", false, false},
        {"Film.forced.srt", "", true, false},
        {"en.srt", "", false, false},  // the film's own name
        {"Film", "", false, false},
    };
    for (const Case& c : cases) {
        const codec::SubtitleFileName parsed = codec::parseSubtitleFileName(c.name);
        EXPECT_EQ(parsed.language, c.language) << c.name;
        EXPECT_EQ(parsed.forced, c.forced) << c.name;
        EXPECT_EQ(parsed.hearingImpaired, c.hearingImpaired) << c.name;
    }
}
