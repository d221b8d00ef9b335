#pragma once
// Paths between the disk and the clients. A name on a Linux disk is any bytes but "/" and
// NUL; the JSON the clients read is UTF-8 text. A path whose bytes are valid UTF-8 goes to
// the clients as it is. Each byte that is not part of valid UTF-8 goes as U+0000 followed by
// its two hexadecimal digits in upper case ("caf\xE9.mp4" -> "caf\u0000E9.mp4"): since no
// path on disk holds a NUL, that form can be no real name, and a client that sends a path
// back as it got it names the same bytes. Plain functions; any thread.

#include <string>

class ZOVPathText {
public:
    // `bytes` as valid UTF-8 text for a client (see above).
    [[nodiscard]] static std::string toClient(const std::string& bytes);
    // The bytes a client's path names: each NUL and its two hex digits become that byte.
    // False when a NUL is not followed by two hex digits (no such path exists).
    [[nodiscard]] static bool fromClient(const std::string& text, std::string& bytes);
    // `bytes` for showing: each byte that is not part of valid UTF-8 becomes U+FFFD.
    [[nodiscard]] static std::string forDisplay(const std::string& bytes);
};
