#pragma once
// Text decoding: the bytes of a subtitle file, in whatever encoding people's files come in,
// turned into UTF-8 with '\n' line ends, which is all the readers then handle. Free
// functions; any thread.
//
// The encoding is told apart in this order:
//   EF BB BF       UTF-8 with a byte order mark (what does not decode becomes U+FFFD)
//   FF FE / FE FF  UTF-16 little / big endian (unpaired surrogates become U+FFFD)
//   otherwise      UTF-8 when every byte sequence of the file is valid UTF-8 (no overlong
//                  forms, no surrogates, nothing above U+10FFFF), else Windows-1252.
// Windows-1252 leaves 0x81, 0x8D, 0x8F, 0x90 and 0x9D undefined; they become U+FFFD, which
// shows the viewer that something was lost: such bytes appear only in text of another
// encoding, where the C1 control characters some decoders give them would draw nothing.
// In every encoding CR LF and a lone CR become LF, and U+0000 becomes U+FFFD (WebVTT has
// no place for it).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace subtitles {

enum class TextEncoding {
    Utf8,
    Utf16LE,
    Utf16BE,
    Windows1252,
};

// The name the log gives an encoding ("UTF-8", "UTF-16LE", "Windows-1252").
const char* encodingName(TextEncoding encoding);

// The largest subtitle file read: some fifty times a two-hour film's subtitles. Decoding
// can triple the size (a Windows-1252 byte may become three UTF-8 bytes), so a file never
// costs more than a few tens of MiB.
constexpr size_t kMaxTextBytes = 8 * 1024 * 1024;

struct DecodedText {
    std::string text;  // UTF-8, '\n' line ends, no byte order mark
    TextEncoding encoding = TextEncoding::Utf8;
    bool byteOrderMark = false;
};

// Decodes a file's bytes. False, with reason set (a phrase for the log: "larger than ..."),
// when there are more than kMaxTextBytes.
[[nodiscard]] bool decodeText(const uint8_t* data, size_t size, DecodedText& out,
                              std::string& reason);

// Decodes bytes known to be in encoding (no byte order mark looked for) and appends them to
// out as UTF-8, with the replacements above, and the line ends too unless told to keep them.
void decodeAs(TextEncoding encoding, const uint8_t* data, size_t size, std::string& out,
              bool normaliseLineEnds = true);

// True when text is well-formed UTF-8 (the check that decodeText makes).
[[nodiscard]] bool isValidUtf8(std::string_view text);

// Appends the UTF-8 form of a code point (at most U+10FFFF, not a surrogate) to out.
void appendUtf8(uint32_t codePoint, std::string& out);

// The code point at text[at] and the number of bytes it takes; {U+FFFD, 1} where the
// bytes there are not valid UTF-8. at must be inside text.
struct CodePoint {
    uint32_t value = 0;
    size_t length = 0;
};
CodePoint codePointAt(std::string_view text, size_t at);

}  // namespace subtitles
