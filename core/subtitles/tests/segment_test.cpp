// WebVTT segments: exact text for a small cue list and its windows, a cue spanning a join in
// both segments, windows after a seek, and the segments of a real file read back by ffmpeg.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/foundation/tests/runcommand.h"
#include "core/subtitles/SubtitleFile.h"
#include "core/subtitles/WebVttReader.h"
#include "core/subtitles/WebVttSegment.h"
#include "core/subtitles/tests/SubtitleTestSupport.h"

namespace subtitles {
namespace {

using subtitletest::fixture;
using subtitletest::ms;
using subtitletest::readBytes;

const std::string kHeader = "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:0,LOCAL:00:00:00.000\n";

// Cut at 0, 6 and 12 s: cue B spans the join at 6 s; C ends exactly at the join at 12 s; D
// starts exactly at it.
const std::vector<Cue> kCues = {
    {ms(1000), ms(4000), "A"},
    {ms(4500), ms(7500), "B <i>spans</i>\nthe join"},
    {ms(8000), ms(12000), "C"},
    {ms(12000), ms(13500), "D"},
    {ms(12500), ms(20000), "E overlaps D"},
};

struct WindowCase {
    const char* name;
    int64_t startUs;
    int64_t endUs;
    std::string body;  // after the header
};

TEST(WebVttSegment, WindowsOfASmallList) {
    const std::string a = "\n00:00:01.000 --> 00:00:04.000\nA\n";
    const std::string b = "\n00:00:04.500 --> 00:00:07.500\nB <i>spans</i>\nthe join\n";
    const std::string c = "\n00:00:08.000 --> 00:00:12.000\nC\n";
    const std::string d = "\n00:00:12.000 --> 00:00:13.500\nD\n";
    const std::string e = "\n00:00:12.500 --> 00:00:20.000\nE overlaps D\n";
    const std::vector<WindowCase> cases = {
        {"first segment", 0, ms(6000), a + b},
        {"second segment: the spanning cue again", ms(6000), ms(12000), b + c},
        {"third segment", ms(12000), ms(18000), d + e},
        {"after a seek into the middle of a cue", ms(15000), ms(21000), e},
        {"a window of its own inside one cue", ms(5000), ms(5500), b},
        {"between cues", ms(7500), ms(8000), ""},
        {"past the end", ms(20000), ms(26000), ""},
        {"empty window", ms(3000), ms(3000), ""},
    };
    std::string out = "replaced";
    for (const WindowCase& w : cases) {
        SCOPED_TRACE(w.name);
        writeWebVttSegment(kCues, w.startUs, w.endUs, 0, out);
        EXPECT_EQ(out, kHeader + w.body);
    }
}

TEST(WebVttSegment, TimesAndTheTimestampMap) {
    const int64_t hour = 3600LL * 1000000;
    const std::vector<Cue> cues = {
        {123 * hour + ms(4 * 60000 + 5678), 123 * hour + ms(4 * 60000 + 7000), "Late"},
        {-ms(500), ms(1), "Before zero"},
        {ms(1), ms(2), "Sub-millisecond"},
    };
    std::vector<Cue> ordered = cues;
    orderCues(ordered);
    std::string out;
    writeWebVttSegment(ordered, 0, 200 * hour, 900000, out);
    EXPECT_EQ(out,
              "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000\n"
              "\n00:00:00.000 --> 00:00:00.001\nBefore zero\n"
              "\n00:00:00.001 --> 00:00:00.002\nSub-millisecond\n"
              "\n123:04:05.678 --> 123:04:07.000\nLate\n");
    writeWebVttSegment(ordered, ms(500), ms(600), (uint64_t{1} << 33) + 5, out);
    EXPECT_EQ(out, "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:5,LOCAL:00:00:00.000\n");
}

// The French file, cut at 0, 6 and 12 s as the film is: each segment, read back by ffmpeg's
// WebVTT reader, holds the cues the file shows then, at the file's times; the cues that span
// the joins at 6 and 12 s are in the segments on both sides.
TEST(WebVttSegment, SegmentsOfAFileAsFfmpegReadsThem) {
    const std::vector<uint8_t> bytes = readBytes(fixture("film/film.fr.srt"));
    std::vector<Cue> cues;
    std::string reason;
    ASSERT_TRUE(readSubtitleFile(bytes.data(), bytes.size(), codec::Codec::SubRip, cues, reason))
        << reason;
    ASSERT_EQ(cues.size(), 4u);
    const int64_t cuts[] = {0, ms(6000), ms(12000), ms(14000)};
    const std::vector<std::vector<size_t>> expected = {{0, 1}, {1, 2, 3}, {3}};
    for (size_t n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        std::string segment;
        writeWebVttSegment(cues, cuts[n], cuts[n + 1], 0, segment);
        // In the test's working folder (the build's), removed after.
        const std::string path = "webvtt-segment-" + std::to_string(n) + ".vtt";
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(segment.data(), 1, segment.size(), file), segment.size());
        std::fclose(file);
        const zovtest::CommandResult result = zovtest::runCommand(
            "ffmpeg -nostdin -hide_banner -v warning -i '" + path + "' -f webvtt - 2>&1");
        std::remove(path.c_str());
        ASSERT_EQ(result.exitCode, 0) << result.output;
        std::vector<Cue> wanted;
        for (size_t i : expected[n]) {
            wanted.push_back(cues[i]);
            wanted.back().text = subtitletest::unescaped(wanted.back().text);
        }
        EXPECT_EQ(readWebVtt(result.output), wanted) << result.output;
    }
}

}  // namespace
}  // namespace subtitles
