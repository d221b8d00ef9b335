// Text decoding: which encoding a file's bytes are read in, what each becomes in UTF-8, line
// ends, the size bound; and the same French cues written in five encodings read alike.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/subtitles/SrtReader.h"
#include "core/subtitles/SubtitleFile.h"
#include "core/subtitles/TextDecoding.h"
#include "core/subtitles/tests/SubtitleTestSupport.h"

namespace subtitles {
namespace {

using subtitletest::bytesOf;
using subtitletest::fixture;
using subtitletest::readBytes;

struct DecodingCase {
    const char* name;
    std::string bytes;
    TextEncoding encoding;
    std::string text;
};

// U+FFFD as UTF-8.
const std::string kBad = "\xEF\xBF\xBD";

TEST(TextDecoding, ReadsEachEncoding) {
    const std::vector<DecodingCase> cases = {
        {"empty", "", TextEncoding::Utf8, ""},
        {"ascii", "plain text\n", TextEncoding::Utf8, "plain text\n"},
        {"utf8", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", TextEncoding::Utf8,
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"utf8 bom",
         "\xEF\xBB\xBF"
         "caf\xC3\xA9",
         TextEncoding::Utf8, "caf\xC3\xA9"},
        {"utf8 bom, a bad byte kept as U+FFFD",
         "\xEF\xBB\xBF"
         "caf\xE9!",
         TextEncoding::Utf8, "caf" + kBad + "!"},
        {"latin byte", "caf\xE9", TextEncoding::Windows1252, "caf\xC3\xA9"},
        {"windows-1252 0x80-0x9F", "\x80\x8A\x91\x92\x93\x94\x96\x97\x9C\x9F",
         TextEncoding::Windows1252,
         "\xE2\x82\xAC\xC5\xA0\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\x93"
         "\xE2\x80\x94\xC5\x93\xC5\xB8"},
        {"windows-1252 undefined bytes", "\x81\x8D\x8F\x90\x9D", TextEncoding::Windows1252,
         kBad + kBad + kBad + kBad + kBad},
        {"overlong form is not UTF-8", "\xC0\xAF", TextEncoding::Windows1252, "\xC3\x80\xC2\xAF"},
        {"surrogate is not UTF-8", "\xED\xA0\x80", TextEncoding::Windows1252,
         "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
        {"past U+10FFFF is not UTF-8", "\xF4\x90\x80\x80", TextEncoding::Windows1252,
         "\xC3\xB4" + kBad + "\xE2\x82\xAC\xE2\x82\xAC"},
        {"cut sequence at the end is not UTF-8", "ab\xC3", TextEncoding::Windows1252, "ab\xC3\x83"},
        {"utf16le",
         std::string("\xFF\xFE"
                     "h\0\xE9\0",
                     6),
         TextEncoding::Utf16LE, "h\xC3\xA9"},
        {"utf16be", std::string("\xFE\xFF\0h\0\xE9", 6), TextEncoding::Utf16BE, "h\xC3\xA9"},
        {"utf16 surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), TextEncoding::Utf16LE,
         "\xF0\x9F\x98\x80"},
        {"utf16 unpaired surrogates", std::string("\xFF\xFE\x3D\xD8h\0\x00\xDE", 8),
         TextEncoding::Utf16LE, kBad + "h" + kBad},
        {"utf16 odd byte at the end", std::string("\xFF\xFEh\0i", 5), TextEncoding::Utf16LE,
         "h" + kBad},
        {"line ends", "a\r\nb\rc\nd\r\r\ne\n\r", TextEncoding::Utf8, "a\nb\nc\nd\n\ne\n\n"},
        {"line ends in utf16",
         std::string("\xFF\xFE"
                     "a\0\r\0\n\0b\0",
                     10),
         TextEncoding::Utf16LE, "a\nb"},
        {"NUL", std::string("a\0b", 3), TextEncoding::Utf8, "a" + kBad + "b"},
    };
    for (const DecodingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = bytesOf(c.bytes);
        DecodedText decoded;
        std::string reason;
        ASSERT_TRUE(decodeText(bytes.data(), bytes.size(), decoded, reason));
        EXPECT_EQ(decoded.encoding, c.encoding);
        EXPECT_EQ(decoded.text, c.text);
        EXPECT_TRUE(isValidUtf8(decoded.text));
    }
}

TEST(TextDecoding, RefusesWhatIsTooLarge) {
    std::vector<uint8_t> bytes(kMaxTextBytes, 'a');
    DecodedText decoded;
    std::string reason;
    EXPECT_TRUE(decodeText(bytes.data(), bytes.size(), decoded, reason));
    EXPECT_EQ(decoded.text.size(), kMaxTextBytes);
    bytes.push_back('a');
    EXPECT_FALSE(decodeText(bytes.data(), bytes.size(), decoded, reason));
    EXPECT_NE(reason.find(std::to_string(kMaxTextBytes + 1) + " bytes"), std::string::npos)
        << reason;

    std::vector<Cue> cues;
    EXPECT_FALSE(readSubtitleFile(bytes.data(), bytes.size(), codec::Codec::SubRip, cues, reason));
    EXPECT_NE(reason.find("more than"), std::string::npos) << reason;
}

// The fixtures hold one French text in five encodings (one with CR LF line ends): decoded,
// each is the UTF-8 file's text, and its cues keep the accents, the quotes, œ and €.
TEST(TextDecoding, SameCuesFromEveryEncoding) {
    const std::vector<uint8_t> utf8 = readBytes(fixture("text/french.utf8.srt"));
    ASSERT_FALSE(utf8.empty());
    const std::string expected(utf8.begin(), utf8.end());
    const struct {
        const char* file;
        TextEncoding encoding;
    } files[] = {
        {"text/french.utf8bom.srt", TextEncoding::Utf8},
        {"text/french.cp1252.srt", TextEncoding::Windows1252},
        {"film/film.fr.srt", TextEncoding::Windows1252},
        {"text/french.utf16le.srt", TextEncoding::Utf16LE},
        {"text/french.utf16be.srt", TextEncoding::Utf16BE},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.file);
        const std::vector<uint8_t> bytes = readBytes(fixture(file.file));
        ASSERT_FALSE(bytes.empty());
        DecodedText decoded;
        std::string reason;
        ASSERT_TRUE(decodeText(bytes.data(), bytes.size(), decoded, reason));
        EXPECT_EQ(decoded.encoding, file.encoding);
        EXPECT_EQ(decoded.text, expected);
    }
    std::vector<Cue> cues;
    std::string reason;
    const std::vector<uint8_t> bytes = readBytes(fixture("film/film.fr.srt"));
    ASSERT_TRUE(readSubtitleFile(bytes.data(), bytes.size(), codec::Codec::SubRip, cues, reason))
        << reason;
    const std::vector<Cue> expectedCues = {
        {1000000, 4000000, "Bonjour, caf\xC3\xA9 cr\xC3\xA8me &amp; croissant"},
        {4500000, 7500000,
         "<i>D\xC3\xA9j\xC3\xA0 vu</i> \xE2\x80\x94 \xC3\xA0 la fen\xC3\xAAtre\nsur deux lignes"},
        {8000000, 10000000,
         "<b>No\xC3\xABl</b> \xC3\xA0 l\xE2\x80\x99h\xC3\xB4tel \xC2\xAB \xC3\x87"
         "a va \xC2\xBB"},
        {10500000, 13000000,
         "\xC5\x92uvre <u>na\xC3\xAFve</u>, 5 \xE2\x82\xAC ? \xE2\x80\x9COui.\xE2\x80\x9D"},
    };
    EXPECT_EQ(cues, expectedCues);
}

TEST(TextDecoding, GarbledFileHasNoCues) {
    const std::vector<uint8_t> bytes = readBytes(fixture("text/garbled.srt"));
    ASSERT_EQ(bytes.size(), 4096u);
    std::vector<Cue> cues;
    std::string reason;
    EXPECT_FALSE(readSubtitleFile(bytes.data(), bytes.size(), codec::Codec::SubRip, cues, reason));
    EXPECT_EQ(reason, "no cue could be read from its 4096 bytes (read as Windows-1252)");
    EXPECT_FALSE(readSubtitleFile(bytes.data(), bytes.size(), codec::Codec::WebVTT, cues, reason));
    EXPECT_FALSE(readSubtitleFile(bytes.data(), bytes.size(), codec::Codec::ASS, cues, reason));
    EXPECT_EQ(reason, "it is ass, not SubRip or WebVTT");
}

}  // namespace
}  // namespace subtitles
