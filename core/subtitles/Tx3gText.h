#pragma once
// mov_text: the text tracks of MP4 files (sample entry 'tx3g', 3GPP TS 26.245 timed text),
// whose samples become cues. Free functions; any thread.
//
// A sample (TextSample):
//   u16 text_length             big-endian
//   text_length bytes of text   UTF-8, or UTF-16 when it starts with a byte order mark
//   boxes to the end            u32 size, u32 type, payload (TextSampleModifierBox)
// Of the boxes, 'styl' (StyleBox) is honoured:
//   u16 entry_count, then per entry (12 bytes): u16 startChar, u16 endChar, u16 font-ID,
//   u8 face-style-flags (1 bold, 2 italic, 4 underline), u8 font-size, u8[4] text-color-rgba
// as <b>, <i>, <u> over the characters [startChar, endChar) of the text (counted in code
// points, as the encoders count them). The others (hlit, hclr, krok, dlay, href, tbox, blnk,
// twrp) and the sample entry's default style are left out. An empty text is a gap: nothing
// is shown until the next sample.

#include <cstddef>
#include <cstdint>
#include <string>

namespace subtitles {

// Appends the WebVTT payload of one sample to out: its text escaped, styled, with '\n' line
// ends and no empty line (see CueTextBuilder). Nothing when the sample is a gap (a text of
// nothing visible, or a sample shorter than its length field). False when the text length
// passes the sample's end.
[[nodiscard]] bool tx3gPayload(const uint8_t* data, size_t size, std::string& out);

}  // namespace subtitles
