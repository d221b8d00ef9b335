#pragma once
// Text that came from outside (a path, a header, a request body, a file name on disk) made fit
// for one log line: nobody can start a line of their own, paint the terminal or fill the disk
// through it. Any thread.

#include <cstddef>
#include <string>

// `text` in double quotes: control bytes, DEL and bytes that are not part of valid UTF-8
// written as \xNN, the quote and the backslash as \" and \\; valid UTF-8 stays as it is, so
// names read as they are written. Cut after `limit` bytes (at a character's start) with
// `..." (<size> bytes)` after it, so that the line says how long the whole text was.
std::string logText(const std::string& text, size_t limit = 256);
// The same without the quotes (and the quote left as it is), for text that a line sets off
// otherwise: cut as `... (<size> bytes)`.
std::string logTextBare(const std::string& text, size_t limit = 256);

// The length in bytes of the valid UTF-8 sequence that starts at text[at] (1 to 4), or 0 when
// none starts there (a stray continuation byte, a cut, overlong or surrogate sequence, or a
// code point past U+10FFFF).
size_t utf8SequenceLength(const std::string& text, size_t at);
