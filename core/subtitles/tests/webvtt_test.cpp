// The WebVTT reader: header, blocks that are not cues, cue identifiers and settings, payloads
// kept as written.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/subtitles/SubtitleFile.h"
#include "core/subtitles/WebVttReader.h"
#include "core/subtitles/tests/SubtitleTestSupport.h"

namespace subtitles {
namespace {

using subtitletest::fixture;
using subtitletest::ms;
using subtitletest::readBytes;

struct VttCase {
    const char* name;
    std::string text;
    std::vector<Cue> cues;
};

TEST(WebVttReader, ReadsCuesAndSkipsTheRest) {
    const std::vector<VttCase> cases = {
        {"header only", "WEBVTT\n", {}},
        {"one cue", "WEBVTT\n\n00:01.000 --> 00:02.000\nHello\n", {{ms(1000), ms(2000), "Hello"}}},
        {"header text and header lines",
         "WEBVTT - title\nKind: captions\nLanguage: en\n\n00:00:01.000 --> 00:00:02.000\nA\n",
         {{ms(1000), ms(2000), "A"}}},
        {"no header",
         "00:01.000 --> 00:02.000\nStill read\n",
         {{ms(1000), ms(2000), "Still read"}}},
        {"no blank line after the header",
         "WEBVTT\nKind: captions\n00:01.000 --> 00:02.000\nA\n",
         {{ms(1000), ms(2000), "A"}}},
        {"a word that only starts like the header",
         "WEBVTTX\n\n00:01.000 --> 00:02.000\nA\n",
         {{ms(1000), ms(2000), "A"}}},
        {"note, style and region blocks",
         "WEBVTT\n\nNOTE\n00:01.000 --> 00:02.000\nnot a cue\n\nSTYLE\n::cue { color: red }\n\n"
         "REGION\nid:r\n\nNOTE one line\n\n00:03.000 --> 00:04.000\nCue\n",
         {{ms(3000), ms(4000), "Cue"}}},
        {"identifiers and settings",
         "WEBVTT\n\n1\n00:01.000 --> 00:02.000 align:start position:10%\nOne\n\n"
         "NOTES are not notes\n00:03.000 --> 00:04.000\nTwo\n",
         {{ms(1000), ms(2000), "One"}, {ms(3000), ms(4000), "Two"}}},
        {"payload kept as written",
         "WEBVTT\n\n00:01.000 --> 00:02.000\n<v Bob>Hi &amp; <c.loud>bye</c></v>\n  indented\n",
         {{ms(1000), ms(2000), "<v Bob>Hi &amp; <c.loud>bye</c></v>\n  indented"}}},
        {"a line with an arrow starts the next cue",
         "WEBVTT\n\n00:01.000 --> 00:02.000\nA\n00:03.000 --> 00:04.000\nB\n",
         {{ms(1000), ms(2000), "A"}, {ms(3000), ms(4000), "B"}}},
        {"an identifier without times, and broken times, skip their block",
         "WEBVTT\n\nid\nnot times\n00:01.000 --> 00:02.000\n\nid2\n\n00:61.000 --> 00:62.000\nX\n"
         "\n00:05.000 --> 00:06.000\nKept\n",
         {{ms(5000), ms(6000), "Kept"}}},
        {"empty and blank payloads are dropped",
         "WEBVTT\n\n00:01.000 --> 00:02.000\n\n00:03.000 --> 00:04.000\n  \n\n",
         {}},
        {"order, and an end before the start",
         "WEBVTT\n\n00:05.000 --> 00:06.000\nLater\n\n00:01.000 --> 00:00.000\nEarlier\n",
         {{ms(1000), ms(4000), "Earlier"}, {ms(5000), ms(6000), "Later"}}},
    };
    for (const VttCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readWebVtt(c.text), c.cues);
    }
}

// A .srt file that holds WebVTT is read as WebVTT (its entities and tags kept as they are).
TEST(WebVttReader, WebVttNamedSrt) {
    const std::string text = "WEBVTT\n\n00:01.000 --> 00:02.000\n<c.x>A &amp; B</c>\n";
    std::vector<Cue> cues;
    std::string reason;
    ASSERT_TRUE(readSubtitleFile(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                 codec::Codec::SubRip, cues, reason));
    EXPECT_EQ(cues, (std::vector<Cue>{{ms(1000), ms(2000), "<c.x>A &amp; B</c>"}}));
}

TEST(WebVttReader, ReadsTheFixture) {
    const std::vector<uint8_t> bytes = readBytes(fixture("text/sample.vtt"));
    ASSERT_FALSE(bytes.empty());
    std::vector<Cue> cues;
    std::string reason;
    ASSERT_TRUE(readSubtitleFile(bytes.data(), bytes.size(), codec::Codec::WebVTT, cues, reason))
        << reason;
    const std::vector<Cue> expected = {
        {ms(1000), ms(4000), "<v Anna>Hello <c.loud>there</c></v>"},
        {ms(4500), ms(7500), "Two &amp; lines\nof <i>text</i>"},
        {100LL * 3600 * 1000000, 100LL * 3600 * 1000000 + ms(2000), "After a hundred hours"},
    };
    EXPECT_EQ(cues, expected);
}

}  // namespace
}  // namespace subtitles
