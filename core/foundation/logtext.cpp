#include "core/foundation/logtext.h"

#include <cstdint>
#include <cstdio>

size_t utf8SequenceLength(const std::string& text, size_t at) {
    const auto byte = [&text](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    if (lead < 0x80) {
        return 1;
    }
    // RFC 3629, section 4: the second byte's range depends on the lead byte, which rules out
    // overlong forms, surrogates and code points past U+10FFFF.
    size_t length = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() - at < length) {
        return 0;
    }
    if (byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

namespace {

// Appends the escaped text up to limit bytes of it to line; returns the bytes shown.
size_t appendEscaped(std::string& line, const std::string& text, size_t limit, bool quoted) {
    size_t at = 0;
    while (at < text.size()) {
        const auto c = static_cast<uint8_t>(text[at]);
        const size_t sequence = utf8SequenceLength(text, at);
        if (at + (sequence == 0 ? 1 : sequence) > limit) {
            break;
        }
        if ((c == '"' && quoted) || c == '\\') {
            line += '\\';
            line += static_cast<char>(c);
        } else if (sequence > 1) {
            line.append(text, at, sequence);
            at += sequence;
            continue;
        } else if (sequence == 0 || c < 0x20 || c == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            line += escaped;
        } else {
            line += static_cast<char>(c);
        }
        ++at;
    }
    return at;
}

std::string sizeNote(const std::string& text) {
    return " (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace

std::string logText(const std::string& text, size_t limit) {
    std::string line = "\"";
    const bool cut = appendEscaped(line, text, limit, true) < text.size();
    line += cut ? "...\"" + sizeNote(text) : "\"";
    return line;
}

std::string logTextBare(const std::string& text, size_t limit) {
    std::string line;
    if (appendEscaped(line, text, limit, false) < text.size()) {
        line += "..." + sizeNote(text);
    }
    return line;
}
