#include "core/http/log_text.h"

#include <cstdio>

namespace Network {

std::string LogText(const std::string& text, size_t limit) {
    std::string line = "\"";
    const size_t shown = text.size() < limit ? text.size() : limit;
    for (size_t i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            line += '\\';
            line += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            line += escaped;
        } else {
            line += static_cast<char>(c);
        }
    }
    if (shown < text.size()) {
        line += "...";
    }
    return line + "\"";
}

}  // namespace Network
