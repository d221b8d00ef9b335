#pragma once
// The log file's bounds. The logging library writes every line to one file (by default
// "myeasylog.log" in the working folder) besides the console; left alone, that file grows for
// as long as the program runs.

#include <cstdint>
#include <string>

// From now on the log file is rolled over when it reaches maxBytes: the full file becomes
// "<file>.1" (replacing the one before) and a new file starts, so the log never holds much
// more than twice maxBytes on disk. `file`, when not empty, is the file to write instead of
// the current one. Call at start, before other threads log.
void capLogFile(uint64_t maxBytes, const std::string& file = std::string());

// The file the log is written to now.
std::string logFilePath();
