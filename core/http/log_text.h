#pragma once
// Text a client sent (a header value, a path, a body) made fit for one log line: see
// core/foundation/logtext.h.

#include <cstddef>
#include <string>

#include "core/foundation/logtext.h"

namespace Network {

inline std::string LogText(const std::string& text, size_t limit = 256) {
    return logText(text, limit);
}

inline std::string LogTextBare(const std::string& text, size_t limit = 256) {
    return logTextBare(text, limit);
}

}  // namespace Network
