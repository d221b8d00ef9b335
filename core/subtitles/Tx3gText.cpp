#include "core/subtitles/Tx3gText.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/subtitles/CueTextBuilder.h"
#include "core/subtitles/TextDecoding.h"

namespace subtitles {

namespace {

constexpr uint32_t kStyl = 0x7374796C;  // 'styl'

uint32_t readU16(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] << 8 | p[1]);
}

uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

constexpr CueStyle kStyles[3] = {CueStyle::Bold, CueStyle::Italic, CueStyle::Underline};

// For each style, +1 where a styl entry turns it on and -1 where it ends, per character; the
// running sum says whether the style is on.
struct StyleChanges {
    explicit StyleChanges(size_t characters) : counts(3 * (characters + 1), 0) {}
    void add(size_t style, size_t begin, size_t end) {
        const size_t stride = counts.size() / 3;
        ++counts[style * stride + begin];
        --counts[style * stride + end];
    }
    int32_t at(size_t style, size_t character) const {
        return counts[style * (counts.size() / 3) + character];
    }
    std::vector<int32_t> counts;
};

// The entries of one styl payload, clipped to the text's characters.
void readStyles(const uint8_t* data, size_t size, size_t characters, StyleChanges& changes) {
    if (size < 2) {
        return;
    }
    const size_t count = std::min<size_t>(readU16(data), (size - 2) / 12);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* entry = data + 2 + 12 * i;
        const size_t begin = std::min<size_t>(readU16(entry), characters);
        const size_t end = std::min<size_t>(readU16(entry + 2), characters);
        const uint8_t flags = entry[6];
        for (size_t style = 0; style < 3 && begin < end; ++style) {
            if ((flags >> style) & 1) {
                changes.add(style, begin, end);
            }
        }
    }
}

// Walks the boxes after the text (ISO/IEC 14496-12 box headers: a size of 1 means a 64-bit
// size follows, 0 the rest of the sample), stopping at the first that does not fit.
void readBoxes(const uint8_t* data, size_t size, size_t characters, StyleChanges& changes) {
    size_t at = 0;
    while (size - at >= 8) {
        const uint64_t declared = readU32(data + at);
        const uint32_t type = readU32(data + at + 4);
        size_t header = 8;
        uint64_t boxSize = declared;
        if (declared == 1) {
            if (size - at < 16) {
                return;
            }
            boxSize = static_cast<uint64_t>(readU32(data + at + 8)) << 32 | readU32(data + at + 12);
            header = 16;
        } else if (declared == 0) {
            boxSize = size - at;
        }
        if (boxSize < header || boxSize > size - at) {
            return;
        }
        if (type == kStyl) {
            readStyles(data + at + header, static_cast<size_t>(boxSize) - header, characters,
                       changes);
        }
        at += static_cast<size_t>(boxSize);
    }
}

}  // namespace

bool tx3gPayload(const uint8_t* data, size_t size, std::string& out) {
    if (size < 2) {
        return true;
    }
    const size_t length = readU16(data);
    if (length > size - 2) {
        return false;
    }
    const uint8_t* bytes = data + 2;
    TextEncoding encoding = TextEncoding::Utf8;
    size_t skip = 0;
    if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        encoding = TextEncoding::Utf16BE;
        skip = 2;
    } else if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        encoding = TextEncoding::Utf16LE;
        skip = 2;
    }
    // Line ends are kept here, so that the characters are counted as the styles count them.
    std::string text;
    decodeAs(encoding, bytes + skip, length - skip, text, false);
    size_t characters = 0;
    for (size_t at = 0; at < text.size(); at += codePointAt(text, at).length) {
        ++characters;
    }
    StyleChanges changes(characters);
    readBoxes(bytes + length, size - 2 - length, characters, changes);

    const size_t before = out.size();
    CueTextBuilder builder(out);
    int32_t on[3] = {0, 0, 0};
    size_t character = 0;
    for (size_t at = 0; at < text.size(); ++character) {
        const size_t next = at + codePointAt(text, at).length;
        for (size_t style = 3; style-- > 0;) {
            const bool was = on[style] > 0;
            on[style] += changes.at(style, character);
            if (was && on[style] <= 0) {
                builder.close(kStyles[style]);
            }
        }
        for (size_t style = 0; style < 3; ++style) {
            if (on[style] > 0) {
                builder.open(kStyles[style]);
            }
        }
        const std::string_view point(text.data() + at, next - at);
        if (point == "\r") {
            if (next >= text.size() || text[next] != '\n') {
                builder.lineBreak();
            }
        } else {
            builder.text(point);
        }
        at = next;
    }
    if (!builder.finish()) {
        out.resize(before);
    }
    return true;
}

}  // namespace subtitles
