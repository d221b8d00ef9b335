// Subtitle files beside a film: the names that belong to it and what they say; the language
// table behind them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/subtitles/Language.h"
#include "core/subtitles/SidecarNames.h"

namespace subtitles {
namespace {

struct Expected {
    const char* fileName;
    codec::Codec format;
    const char* language;
    bool forced;
    bool sdh;
    const char* displayName;
};

void expectFiles(const std::vector<SidecarFile>& files, const std::vector<Expected>& expected) {
    ASSERT_EQ(files.size(), expected.size());
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].fileName);
        EXPECT_EQ(files[i].fileName, expected[i].fileName);
        EXPECT_EQ(files[i].format, expected[i].format);
        EXPECT_EQ(files[i].language, expected[i].language);
        EXPECT_EQ(files[i].forced, expected[i].forced);
        EXPECT_EQ(files[i].sdh, expected[i].sdh);
        EXPECT_EQ(files[i].displayName, expected[i].displayName);
    }
}

constexpr codec::Codec kSrt = codec::Codec::SubRip;
constexpr codec::Codec kVtt = codec::Codec::WebVTT;

TEST(SidecarNames, NamesAgainstWhatTheySay) {
    const std::vector<std::string> folder = {
        "Film.mp4",
        "Film.srt",
        "Film.vtt",
        "Film.en.srt",
        "Film.fr.forced.srt",
        "Film.en.sdh.srt",
        "Film.forced.srt",
        "Film.eng.forced.SRT",
        "Film.pt-BR.srt",
        "Film.por_br.Vtt",
        "Film.zh-hant-tw.srt",
        "Film.es-419.srt",
        "Film.French.srt",
        "Film.en.hi.srt",
        "Film.hi.srt",
        "Film.CC.en.srt",
        "Film.mp4.srt",
        "Film.commentary.de.srt",
        "Film.xx.srt",
        "Film..it.srt",
        "Film2.srt",
        "Film.mp4.bak",
        "Film.en.txt",
        "film.en.srt",
        "Film",
        "Other.en.srt",
        ".srt",
    };
    expectFiles(findSidecarFiles("Film.mp4", folder),
                {
                    {"Film..it.srt", kSrt, "it", false, false, "Italian"},
                    {"Film.CC.en.srt", kSrt, "en", false, true, "English (SDH)"},
                    {"Film.French.srt", kSrt, "fr", false, false, "French"},
                    {"Film.commentary.de.srt", kSrt, "de", false, false, "German (commentary)"},
                    {"Film.en.hi.srt", kSrt, "en", false, true, "English (SDH) 2"},
                    {"Film.en.sdh.srt", kSrt, "en", false, true, "English (SDH) 3"},
                    {"Film.en.srt", kSrt, "en", false, false, "English"},
                    {"Film.eng.forced.SRT", kSrt, "en", true, false, "English (Forced)"},
                    {"Film.es-419.srt", kSrt, "es-419", false, false, "Spanish (419)"},
                    {"Film.forced.srt", kSrt, "", true, false, "Subtitles (Forced)"},
                    {"Film.fr.forced.srt", kSrt, "fr", true, false, "French (Forced)"},
                    {"Film.hi.srt", kSrt, "hi", false, false, "Hindi"},
                    {"Film.mp4.srt", kSrt, "", false, false, "Subtitles"},
                    {"Film.por_br.Vtt", kVtt, "pt-BR", false, false, "Portuguese (BR)"},
                    {"Film.pt-BR.srt", kSrt, "pt-BR", false, false, "Portuguese (BR) 2"},
                    {"Film.srt", kSrt, "", false, false, "Subtitles 2"},
                    {"Film.vtt", kVtt, "", false, false, "Subtitles 3"},
                    {"Film.xx.srt", kSrt, "", false, false, "Subtitles (xx)"},
                    {"Film.zh-hant-tw.srt", kSrt, "zh-Hant-TW", false, false, "Chinese (Hant, TW)"},
                });
}

TEST(SidecarNames, AnotherFilmThatFitsBetterKeepsItsOwn) {
    const std::vector<std::string> folder = {
        "Film.mp4",       "Film.Part2.mkv",       "Film.en.srt",       "Film.Part2.en.srt",
        "Film.Part2.srt", "Film.Part2.notes.txt", "Film.Part3.en.srt",
    };
    expectFiles(findSidecarFiles("Film.mp4", folder),
                {
                    {"Film.Part3.en.srt", kSrt, "en", false, false, "English (Part3)"},
                    {"Film.en.srt", kSrt, "en", false, false, "English"},
                });
    expectFiles(findSidecarFiles("Film.Part2.mkv", folder),
                {
                    {"Film.Part2.en.srt", kSrt, "en", false, false, "English"},
                    {"Film.Part2.srt", kSrt, "", false, false, "Subtitles"},
                });
}

TEST(SidecarNames, DisplayNamesAreSafeToQuote) {
    const std::vector<std::string> folder = {"A film.mp4", "A film.say \"hi\"\n.en.srt",
                                             "A film.\xFF.srt"};
    expectFiles(findSidecarFiles("A film.mp4", folder),
                {
                    {"A film.say \"hi\"\n.en.srt", kSrt, "en", false, false, "English (say 'hi' )"},
                    {"A film.\xFF.srt", kSrt, "", false, false, "Subtitles (\xEF\xBF\xBD)"},
                });
}

TEST(Language, CodesAndNames) {
    const struct {
        const char* code;
        const char* tag;  // null: unknown
        const char* name;
    } cases[] = {
        {"en", "en", "English"},    {"EN", "en", "English"},      {"eng", "en", "English"},
        {"fre", "fr", "French"},    {"fra", "fr", "French"},      {"ger", "de", "German"},
        {"deu", "de", "German"},    {"chi", "zh", "Chinese"},     {"zho", "zh", "Chinese"},
        {"pt", "pt", "Portuguese"}, {"spanish", "es", "Spanish"}, {"fil", "fil", "Filipino"},
        {"und", nullptr, nullptr},  {"xx", nullptr, nullptr},     {"", nullptr, nullptr},
        {"e", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const Language* language = findLanguage(c.code);
        if (c.tag == nullptr) {
            EXPECT_EQ(language, nullptr);
            continue;
        }
        ASSERT_NE(language, nullptr);
        EXPECT_STREQ(language->tag, c.tag);
        EXPECT_STREQ(language->name, c.name);
    }
}

}  // namespace
}  // namespace subtitles
