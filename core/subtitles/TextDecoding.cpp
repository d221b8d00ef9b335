#include "core/subtitles/TextDecoding.h"

#include <cstring>

namespace subtitles {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Windows-1252 bytes 0x80 to 0x9F (the rest are Latin-1: the byte is the code point); 0 for
// the five it leaves undefined.
constexpr uint16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88-8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98-9F
};

// The UTF-8 sequence at data (RFC 3629 §4: the second byte's range depends on the first, which
// rules out overlong forms, surrogates and values past U+10FFFF); {U+FFFD, 1} when invalid.
CodePoint decodeUtf8(const uint8_t* data, size_t remaining) {
    const CodePoint invalid{kReplacement, 1};
    const uint8_t lead = data[0];
    if (lead < 0x80) {
        return {lead, 1};
    }
    size_t length = 0;
    uint32_t value = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return invalid;
    }
    if (remaining < length) {
        return invalid;
    }
    for (size_t i = 1; i < length; ++i) {
        const uint8_t byte = data[i];
        if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) {
            return invalid;
        }
        value = (value << 6) | (byte & 0x3Fu);
    }
    return {value, length};
}

// UTF-8 (RFC 3629): 1 to 4 bytes by the code point's size.
void encodeUtf8(uint32_t codePoint, std::string& out) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

// The number of bytes below 0x80 at the start of data, eight at a time where it can.
size_t asciiRun(const uint8_t* data, size_t size) {
    size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        uint64_t word;
        std::memcpy(&word, data + at, 8);
        if ((word & 0x8080808080808080u) != 0) {
            break;
        }
    }
    while (at < size && data[at] < 0x80) {
        ++at;
    }
    return at;
}

// The number of ASCII bytes at the start of data that go out as they are: all but CR and NUL.
size_t plainRun(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at < size && data[at] < 0x80 && data[at] != '\r' && data[at] != 0) {
        ++at;
    }
    return at;
}

bool isInvalid(const CodePoint& point) {
    return point.length == 1 && point.value == kReplacement;
}

// Appends code points to a string as UTF-8, turning U+0000 into U+FFFD, and CR LF and CR into
// LF when told to.
class Appender {
public:
    Appender(std::string& out, bool lineEnds) : mOut(out), mLineEnds(lineEnds) {}
    // Bytes to append as they are: valid UTF-8 without CR or NUL.
    void putPlain(const uint8_t* data, size_t size) {
        if (size == 0) {
            return;
        }
        const size_t skip = mAfterCr && data[0] == '\n' ? 1 : 0;  // the LF of CR LF
        mOut.append(reinterpret_cast<const char*>(data) + skip, size - skip);
        mAfterCr = false;
    }
    void put(uint32_t value) {
        if (mLineEnds) {
            if (value == '\n' && mAfterCr) {
                mAfterCr = false;
                return;
            }
            mAfterCr = value == '\r';
            value = value == '\r' ? '\n' : value;
        }
        if (value == 0) {
            value = kReplacement;
        }
        encodeUtf8(value, mOut);
    }

private:
    std::string& mOut;
    bool mLineEnds;
    bool mAfterCr = false;
};

void decodeUtf16(const uint8_t* data, size_t size, bool bigEndian, Appender& out) {
    auto unitAt = [&](size_t at) {
        return bigEndian ? static_cast<uint32_t>(data[at] << 8 | data[at + 1])
                         : static_cast<uint32_t>(data[at + 1] << 8 | data[at]);
    };
    size_t at = 0;
    for (; at + 2 <= size; at += 2) {
        const uint32_t unit = unitAt(at);
        if (unit < 0xD800 || unit > 0xDFFF) {
            out.put(unit);
        } else if (unit <= 0xDBFF && at + 4 <= size && unitAt(at + 2) >= 0xDC00 &&
                   unitAt(at + 2) <= 0xDFFF) {
            out.put(0x10000 + ((unit - 0xD800) << 10) + (unitAt(at + 2) - 0xDC00));
            at += 2;
        } else {
            out.put(kReplacement);
        }
    }
    if (at < size) {
        out.put(kReplacement);  // an odd byte at the end
    }
}

}  // namespace

const char* encodingName(TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Utf8:
            return "UTF-8";
        case TextEncoding::Utf16LE:
            return "UTF-16LE";
        case TextEncoding::Utf16BE:
            return "UTF-16BE";
        case TextEncoding::Windows1252:
            return "Windows-1252";
    }
    return "unknown";
}

void appendUtf8(uint32_t codePoint, std::string& out) {
    encodeUtf8(codePoint, out);
}

CodePoint codePointAt(std::string_view text, size_t at) {
    return decodeUtf8(reinterpret_cast<const uint8_t*>(text.data()) + at, text.size() - at);
}

bool isValidUtf8(std::string_view text) {
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t at = 0; at < text.size();) {
        at += asciiRun(data + at, text.size() - at);
        if (at == text.size()) {
            break;
        }
        const CodePoint point = decodeUtf8(data + at, text.size() - at);
        if (isInvalid(point)) {
            return false;
        }
        at += point.length;
    }
    return true;
}

void decodeAs(TextEncoding encoding, const uint8_t* data, size_t size, std::string& out,
              bool normaliseLineEnds) {
    out.reserve(out.size() + size);
    Appender appender(out, normaliseLineEnds);
    switch (encoding) {
        case TextEncoding::Utf8:
            for (size_t at = 0; at < size;) {
                // Valid sequences go out as they are, in runs up to a CR, a NUL or a bad byte.
                size_t end = at;
                while (end < size) {
                    end += plainRun(data + end, size - end);
                    if (end == size || data[end] < 0x80) {
                        break;
                    }
                    const CodePoint point = decodeUtf8(data + end, size - end);
                    if (isInvalid(point)) {
                        break;
                    }
                    end += point.length;
                }
                appender.putPlain(data + at, end - at);
                at = end;
                if (at == size) {
                    break;
                }
                const CodePoint point = decodeUtf8(data + at, size - at);
                appender.put(point.value);
                at += point.length;
            }
            break;
        case TextEncoding::Utf16LE:
        case TextEncoding::Utf16BE:
            decodeUtf16(data, size, encoding == TextEncoding::Utf16BE, appender);
            break;
        case TextEncoding::Windows1252:
            for (size_t at = 0; at < size; ++at) {
                const size_t plain = plainRun(data + at, size - at);
                appender.putPlain(data + at, plain);
                at += plain;
                if (at == size) {
                    break;
                }
                uint32_t value = data[at];
                if (value >= 0x80 && value < 0xA0) {
                    value = kWindows1252High[value - 0x80];
                    value = value == 0 ? kReplacement : value;
                }
                appender.put(value);
            }
            break;
    }
}

bool decodeText(const uint8_t* data, size_t size, DecodedText& out, std::string& reason) {
    if (size > kMaxTextBytes) {
        reason = "it has " + std::to_string(size) + " bytes, more than the " +
                 std::to_string(kMaxTextBytes) + " a subtitle file may have";
        return false;
    }
    out.text.clear();
    out.byteOrderMark = true;
    size_t skip = 0;
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        out.encoding = TextEncoding::Utf8;
        skip = 3;
    } else if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        out.encoding = TextEncoding::Utf16LE;
        skip = 2;
    } else if (size >= 2 && data[0] == 0xFE && data[1] == 0xFF) {
        out.encoding = TextEncoding::Utf16BE;
        skip = 2;
    } else {
        out.byteOrderMark = false;
        const bool utf8 = isValidUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
        out.encoding = utf8 ? TextEncoding::Utf8 : TextEncoding::Windows1252;
    }
    decodeAs(out.encoding, data + skip, size - skip, out.text);
    return true;
}

}  // namespace subtitles
