#include "mediaserver/common/ZOVPathText.h"

#include <cstdint>

#include "core/foundation/logtext.h"

namespace {

// Each valid UTF-8 sequence of bytes copied, each other byte replaced by what `stray` makes
// of it.
template <typename Stray>
std::string rewriteStrayBytes(const std::string& bytes, Stray stray) {
    std::string text;
    text.reserve(bytes.size());
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t length = utf8SequenceLength(bytes, at);
        if (length == 0) {
            text += stray(static_cast<uint8_t>(bytes[at]));
            ++at;
        } else {
            text.append(bytes, at, length);
            at += length;
        }
    }
    return text;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

}  // namespace

std::string ZOVPathText::toClient(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    return rewriteStrayBytes(bytes, [](uint8_t byte) {
        return std::string(1, '\0') + kDigits[byte >> 4] + kDigits[byte & 0x0F];
    });
}

bool ZOVPathText::fromClient(const std::string& text, std::string& bytes) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\0') {
            decoded += text[at];
            continue;
        }
        const int high = at + 2 < text.size() ? hexValue(text[at + 1]) : -1;
        const int low = high >= 0 ? hexValue(text[at + 2]) : -1;
        if (low < 0) {
            return false;
        }
        decoded += static_cast<char>(high * 16 + low);
        at += 2;
    }
    bytes = std::move(decoded);
    return true;
}

std::string ZOVPathText::forDisplay(const std::string& bytes) {
    return rewriteStrayBytes(bytes, [](uint8_t) { return std::string("\xEF\xBF\xBD"); });
}
