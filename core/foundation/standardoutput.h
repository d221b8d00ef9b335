#pragma once
// Standard output kept for a program's own lines. Whatever else in the process writes to
// standard output (the logging library's console copy of the log, above all) goes to standard
// error from then on, so that a program's output holds only what the program itself says.

#include <cstdio>

// Moves standard output's descriptor to standard error and returns a stream on what standard
// output was; standard output itself when that cannot be done. Call once, at start, before
// anything is written; the stream lives as long as the process.
std::FILE* keepStandardOutput();
