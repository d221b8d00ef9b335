// mov_text samples: made by hand for each shape the format allows, and read from an MP4 that
// ffmpeg made, against ffmpeg's own WebVTT of the same track.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/subtitles/Tx3gText.h"
#include "core/subtitles/WebVttReader.h"
#include "core/subtitles/tests/SubtitleTestSupport.h"

namespace subtitles {
namespace {

using subtitletest::fixture;
using subtitletest::readBytes;

std::string u16(uint32_t value) {
    return {static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string u32(uint32_t value) {
    return u16(value >> 16) + u16(value & 0xFFFF);
}

// A sample: the length, the text, then the boxes.
std::string sample(const std::string& text, const std::string& boxes = "") {
    return u16(static_cast<uint32_t>(text.size())) + text + boxes;
}

struct StyleEntry {
    uint16_t start;
    uint16_t end;
    uint8_t flags;  // 1 bold, 2 italic, 4 underline
};

std::string stylPayload(const std::vector<StyleEntry>& entries, uint32_t count) {
    std::string payload = u16(count);
    for (const StyleEntry& e : entries) {
        payload += u16(e.start) + u16(e.end) + u16(1) + static_cast<char>(e.flags) + '\x12' +
                   u32(0xFFFFFFFF);
    }
    return payload;
}

std::string box(const char* type, const std::string& payload) {
    return u32(static_cast<uint32_t>(8 + payload.size())) + type + payload;
}

std::string styl(const std::vector<StyleEntry>& entries) {
    return box("styl", stylPayload(entries, static_cast<uint32_t>(entries.size())));
}

struct Tx3gCase {
    const char* name;
    std::string sample;
    bool ok;
    std::string payload;  // empty: a gap
};

TEST(Tx3g, SamplesToPayloads) {
    const std::vector<Tx3gCase> cases = {
        {"gap", sample(""), true, ""},
        {"empty sample", "", true, ""},
        {"one byte", std::string(1, '\0'), true, ""},
        {"length past the end", u16(5) + "ab", false, ""},
        {"plain", sample("Hello"), true, "Hello"},
        {"escaped", sample("a<b & c>d"), true, "a&lt;b &amp; c&gt;d"},
        {"nothing visible", sample(" \n "), true, ""},
        {"line ends", sample("one\r\ntwo\rthree\n\nfour"), true, "one\ntwo\nthree\nfour"},
        {"utf-16 big endian", sample(std::string("\xFE\xFF\0h\0\xE9", 6)), true, "h\xC3\xA9"},
        {"utf-16 little endian", sample(std::string("\xFF\xFEh\0\xE9\0", 6)), true, "h\xC3\xA9"},
        {"bad utf-8", sample("a\xFFz"), true, "a\xEF\xBF\xBDz"},
        {"italic", sample("Hello world", styl({{0, 5, 2}})), true, "<i>Hello</i> world"},
        {"characters, not bytes", sample("D\xC3\xA9j\xC3\xA0 vu!", styl({{0, 7, 2}})), true,
         "<i>D\xC3\xA9j\xC3\xA0 vu</i>!"},
        {"all three", sample("Hello world", styl({{6, 11, 7}})), true,
         "Hello <b><i><u>world</u></i></b>"},
        {"overlapping", sample("abcdefghij", styl({{0, 5, 1}, {3, 8, 2}})), true,
         "<b>abc<i>de</i></b><i>fgh</i>ij"},
        {"past the text", sample("Hello", styl({{3, 100, 4}})), true, "Hel<u>lo</u>"},
        {"backwards entry", sample("Hello", styl({{4, 2, 1}})), true, "Hello"},
        {"more entries claimed than held",
         sample("Hello", box("styl", stylPayload({{0, 1, 1}}, 9))), true, "<b>H</b>ello"},
        {"CR LF counted as two characters", sample("a\r\nbc", styl({{3, 5, 2}})), true,
         "a\n<i>bc</i>"},
        {"other boxes, then a styl box to the end",
         sample("Hello", box("hclr", u32(0)) + u32(0) + "styl" + stylPayload({{1, 2, 1}}, 1)), true,
         "H<b>e</b>llo"},
        {"a 64-bit box size",
         sample("Hello", u32(1) + "styl" + u32(0) + u32(16 + 14) + stylPayload({{0, 2, 2}}, 1)),
         true, "<i>He</i>llo"},
        {"a box larger than the sample",
         sample("Hello", u32(1000) + "styl" + stylPayload({{0, 2, 2}}, 1)), true, "Hello"},
        {"a box too small", sample("Hello", u32(4) + "styl"), true, "Hello"},
    };
    for (const Tx3gCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "kept|";
        EXPECT_EQ(
            tx3gPayload(reinterpret_cast<const uint8_t*>(c.sample.data()), c.sample.size(), out),
            c.ok);
        EXPECT_EQ(out, "kept|" + c.payload);
    }
}

// A few lines of box walking (ISO/IEC 14496-12): the text track's samples and times.
class Boxes {
public:
    Boxes(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    // The payload of the first child box of type, or an empty Boxes.
    Boxes child(const char* type) const {
        for (size_t at = 0; at + 8 <= mSize;) {
            const uint32_t size = read32(at);
            if (size < 8 || size > mSize - at) {
                break;
            }
            if (std::string(reinterpret_cast<const char*>(mData + at + 4), 4) == type) {
                return Boxes(mData + at + 8, size - 8);
            }
            at += size;
        }
        return Boxes(nullptr, 0);
    }
    // Every child box of type.
    std::vector<Boxes> children(const char* type) const {
        std::vector<Boxes> found;
        for (size_t at = 0; at + 8 <= mSize;) {
            const uint32_t size = read32(at);
            if (size < 8 || size > mSize - at) {
                break;
            }
            if (std::string(reinterpret_cast<const char*>(mData + at + 4), 4) == type) {
                found.emplace_back(mData + at + 8, size - 8);
            }
            at += size;
        }
        return found;
    }
    uint32_t read32(size_t at) const {
        return at + 4 <= mSize ? static_cast<uint32_t>(mData[at]) << 24 | mData[at + 1] << 16 |
                                     mData[at + 2] << 8 | mData[at + 3]
                               : 0;
    }
    size_t size() const { return mSize; }

private:
    const uint8_t* mData;
    size_t mSize;
};

struct TextSample {
    int64_t startUs;
    int64_t endUs;
    std::vector<uint8_t> bytes;
};

std::vector<TextSample> textSamples(const std::vector<uint8_t>& file) {
    std::vector<TextSample> samples;
    const Boxes moov = Boxes(file.data(), file.size()).child("moov");
    for (const Boxes& trak : moov.children("trak")) {
        const Boxes mdia = trak.child("mdia");
        if (mdia.child("hdlr").read32(8) != 0x7362746C) {  // handler_type 'sbtl'
            continue;
        }
        const uint32_t timescale = mdia.child("mdhd").read32(12);
        const Boxes stbl = mdia.child("minf").child("stbl");
        const Boxes stsz = stbl.child("stsz");
        const Boxes stsc = stbl.child("stsc");
        const Boxes stco = stbl.child("stco");
        const Boxes stts = stbl.child("stts");
        EXPECT_EQ(stsz.read32(4), 0u);  // sizes per sample
        const uint32_t count = stsz.read32(8);
        std::vector<int64_t> times;
        int64_t time = 0;
        for (uint32_t e = 0; e < stts.read32(4); ++e) {
            for (uint32_t n = 0; n < stts.read32(8 + 8 * e); ++n) {
                times.push_back(time);
                time += stts.read32(12 + 8 * e);
            }
        }
        times.push_back(time);
        uint32_t number = 0;
        const uint32_t entries = stsc.read32(4);
        for (uint32_t chunk = 1; chunk <= stco.read32(4) && number < count; ++chunk) {
            uint32_t perChunk = 0;
            for (uint32_t e = 0; e < entries && stsc.read32(8 + 12 * e) <= chunk; ++e) {
                perChunk = stsc.read32(12 + 12 * e);
            }
            size_t offset = stco.read32(8 + 4 * (chunk - 1));
            for (uint32_t i = 0; i < perChunk && number < count; ++i, ++number) {
                const uint32_t size = stsz.read32(12 + 4 * number);
                EXPECT_LE(offset + size, file.size());
                samples.push_back(
                    {times[number] * 1000000 / timescale, times[number + 1] * 1000000 / timescale,
                     std::vector<uint8_t>(file.begin() + offset, file.begin() + offset + size)});
                offset += size;
            }
        }
        EXPECT_EQ(times.size(), count + 1u);
    }
    return samples;
}

TEST(Tx3g, SamplesOfAnMp4AsFfmpegReadsThem) {
    const std::vector<uint8_t> file = readBytes(fixture("film/film.mp4"));
    const std::vector<uint8_t> oracle = readBytes(fixture("film.ffmpeg.vtt"));
    ASSERT_FALSE(file.empty());
    const std::vector<Cue> expected = readWebVtt(std::string(oracle.begin(), oracle.end()));
    ASSERT_EQ(expected.size(), 4u);

    std::vector<Cue> cues;
    int gaps = 0;
    for (const TextSample& s : textSamples(file)) {
        Cue cue{s.startUs, s.endUs, ""};
        ASSERT_TRUE(tx3gPayload(s.bytes.data(), s.bytes.size(), cue.text));
        if (cue.text.empty()) {
            ++gaps;
            continue;
        }
        cue.text = subtitletest::unescaped(cue.text);
        cues.push_back(cue);
    }
    EXPECT_EQ(cues, expected);
    EXPECT_GE(gaps, 4);  // before the first cue and between the others
}

}  // namespace
}  // namespace subtitles
