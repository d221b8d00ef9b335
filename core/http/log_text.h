#pragma once
// Text a client sent (a header value, a path) made fit for one log line.

#include <cstddef>
#include <string>

namespace Network {

// `text` in double quotes, with control bytes, the quote and the backslash written as \xNN,
// \" and \\, cut after `limit` bytes ("..." marks the cut). Other bytes stay as they are,
// so UTF-8 names read as they are written.
std::string LogText(const std::string& text, size_t limit = 256);

}  // namespace Network
