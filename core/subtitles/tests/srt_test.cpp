// The SubRip reader: what people's .srt files hold, cue by cue, and their markup turned into
// WebVTT's.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/subtitles/SrtReader.h"
#include "core/subtitles/tests/SubtitleTestSupport.h"

namespace subtitles {
namespace {

using subtitletest::ms;

struct SrtCase {
    const char* name;
    std::string text;
    std::vector<Cue> cues;
};

TEST(SrtReader, ReadsTolerantly) {
    const std::vector<SrtCase> cases = {
        {"two cues",
         "1\n00:00:01,000 --> 00:00:02,500\nHello\n\n2\n00:00:03,000 --> 00:00:04,000\nWorld\n",
         {{ms(1000), ms(2500), "Hello"}, {ms(3000), ms(4000), "World"}}},
        {"no numbers",
         "00:00:01,000 --> 00:00:02,000\nOne\n\n00:00:03,000 --> 00:00:04,000\nTwo\n",
         {{ms(1000), ms(2000), "One"}, {ms(3000), ms(4000), "Two"}}},
        {"wrong numbers",
         "7\n00:00:01,000 --> 00:00:02,000\nOne\n\n7\n00:00:03,000 --> 00:00:04,000\nTwo\n",
         {{ms(1000), ms(2000), "One"}, {ms(3000), ms(4000), "Two"}}},
        {"no blank line before a number",
         "1\n00:00:01,000 --> 00:00:02,000\nOne\n2\n00:00:03,000 --> 00:00:04,000\nTwo",
         {{ms(1000), ms(2000), "One"}, {ms(3000), ms(4000), "Two"}}},
        {"blank line between number and times",
         "1\n00:00:01,000 --> 00:00:02,000\nOne\n\n2\n\n00:00:03,000 --> 00:00:04,000\nTwo",
         {{ms(1000), ms(2000), "One"}, {ms(3000), ms(4000), "Two"}}},
        {"extra blank lines, also inside a cue",
         "\n\n1\n00:00:01,000 --> 00:00:02,000\n\nOne\n\n\nmore\n\n\n\n2\n"
         "00:00:03,000 --> 00:00:04,000\nTwo\n\n\n",
         {{ms(1000), ms(2000), "One\nmore"}, {ms(3000), ms(4000), "Two"}}},
        {"a line of digits that is text",
         "1\n00:00:01,000 --> 00:00:02,000\n1984\nwas a year\n",
         {{ms(1000), ms(2000), "1984\nwas a year"}}},
        {"dot, one digit, no fraction, blanks around the arrow",
         "00:00:01.5 --> 00:00:02.25\nA\n\n00:00:03-->00:00:04\nB\n\n"
         "  00:00:05,000   -->\t00:00:06,000  \nC\n",
         {{ms(1500), ms(2250), "A"}, {ms(3000), ms(4000), "B"}, {ms(5000), ms(6000), "C"}}},
        {"hours beyond 99",
         "1\n123:04:05,678 --> 123:04:07,000\nLate\n",
         {{((123 * 60 + 4) * 60 + 5) * 1000000LL + 678000, ((123 * 60 + 4) * 60 + 7) * 1000000LL,
           "Late"}}},
        {"coordinates after the times",
         "00:00:01,000 --> 00:00:02,000 X1:100 X2:200 Y1:10 Y2:20\nBoxed\n",
         {{ms(1000), ms(2000), "Boxed"}}},
        {"overlapping cues stay, by start",
         "00:00:01,000 --> 00:00:05,000\nLong\n\n00:00:02,000 --> 00:00:03,000\nShort\n",
         {{ms(1000), ms(5000), "Long"}, {ms(2000), ms(3000), "Short"}}},
        {"cues out of order are put in order, equal starts in file order",
         "00:00:05,000 --> 00:00:06,000\nThird\n\n00:00:01,000 --> 00:00:02,000\nFirst\n\n"
         "00:00:05,000 --> 00:00:05,500\nFourth\n\n00:00:03,000 --> 00:00:04,000\nSecond\n",
         {{ms(1000), ms(2000), "First"},
          {ms(3000), ms(4000), "Second"},
          {ms(5000), ms(6000), "Third"},
          {ms(5000), ms(5500), "Fourth"}}},
        {"an end not after the start lasts to the next start, at most 3 s",
         "00:00:01,000 --> 00:00:00,500\nBackwards\n\n00:00:02,000 --> 00:00:02,000\nZero\n\n"
         "00:00:02,000 --> 00:00:02,800\nSame start\n\n00:00:10,000 --> 00:00:09,000\nLast\n",
         {{ms(1000), ms(2000), "Backwards"},
          {ms(2000), ms(5000), "Zero"},
          {ms(2000), ms(2800), "Same start"},
          {ms(10000), ms(13000), "Last"}}},
        {"text before the first cue is ignored",
         "Made by someone\n\n1\n00:00:01,000 --> 00:00:02,000\nOne\n",
         {{ms(1000), ms(2000), "One"}}},
        {"a broken timing line drops its cue",
         "1\n00:00:01,000 --> 00:00:02,000\nOne\n\n2\n00:00:61,000 --> 00:00:62,000\nBad\n\n"
         "3\n00:00:03,000 --> soon\nBad too\n\n4\n00:00:05,000 --> 00:00:06,000\nFour\n",
         {{ms(1000), ms(2000), "One"}, {ms(5000), ms(6000), "Four"}}},
        {"empty cues are dropped",
         "1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:03,000 --> 00:00:04,000\n<i> </i>\n\n"
         "3\n00:00:05,000 --> 00:00:06,000\n<font color=\"red\"></font>\n\n"
         "4\n00:00:07,000 --> 00:00:08,000\nKept\n",
         {{ms(7000), ms(8000), "Kept"}}},
        {"timing line at the very end", "Junk\n00:00:01,000 --> 00:00:02,000", {}},
        {"nothing", "", {}},
    };
    for (const SrtCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readSrt(c.text), c.cues);
    }
}

struct MarkupCase {
    std::string srt;
    std::string payload;  // empty: nothing visible
};

TEST(SrtReader, MarkupBecomesWebVtt) {
    const std::vector<MarkupCase> cases = {
        {"plain", "plain"},
        {"<i>it</i> <b>bold</b> <u>under</u>", "<i>it</i> <b>bold</b> <u>under</u>"},
        {"<I>IT</I> <B>B</b> <U>U</U>", "<i>IT</i> <b>B</b> <u>U</u>"},
        {"<i class=\"x\">attributes</i >", "<i>attributes</i>"},
        {"<font color=\"#ff0000\">red</font> <span>x</span>", "red x"},
        {"{\\an8}{\\i1}top{\\i0}", "top"},
        {"{not an override} {\\unclosed", "{not an override} {\\unclosed"},
        {"Tom & Jerry <3 a < b > c", "Tom &amp; Jerry &lt;3 a &lt; b &gt; c"},
        {"<i unclosed at the end", "&lt;i unclosed at the end"},
        {"<i\n>no tag across lines", "&lt;i\n&gt;no tag across lines"},
        {"<i>left open", "<i>left open</i>"},
        {"</i>stray end <b>x</b></b>", "stray end <b>x</b>"},
        {"<i>one\ntwo</i>", "<i>one\ntwo</i>"},
        {"<i>\nstarts on the next line</i>", "<i>starts on the next line</i>"},
        {"<i>a <b>b</i> c</b>", "<i>a <b>b</b></i><b> c</b>"},
        {"<i><i>twice</i></i>", "<i>twice</i>"},
        {"  indented\n\t tab\n   \nend  ", "indented\ntab\nend  "},
        {"one<br>two<BR/>three\\Nfour", "one\ntwo\nthree\nfour"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"", ""},
        {"  \n\n", ""},
        {"<i></i><b> </b>", ""},
        {"{\\i1}", ""},
    };
    for (const MarkupCase& c : cases) {
        SCOPED_TRACE(c.srt);
        std::string out = "kept|";
        EXPECT_EQ(srtPayload(c.srt, out), !c.payload.empty());
        EXPECT_EQ(out, "kept|" + c.payload);
    }
}

// A line of a great many openers and no closer costs time in proportion to the line.
TEST(SrtReader, ManyOpenersOnOneLine) {
    std::string text = "00:00:01,000 --> 00:00:02,000\n";
    for (int i = 0; i < 200000; ++i) {
        text += "<a{\\";
    }
    const std::vector<Cue> cues = readSrt(text);
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_EQ(cues[0].text.size(), 200000u * 7);  // "&lt;a{\\" each
}

}  // namespace
}  // namespace subtitles
