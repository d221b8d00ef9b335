#include "core/subtitles/CueTime.h"

namespace subtitles {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Reads 1 to maxDigits digits at text[at]; false when there are none or more.
bool readNumber(std::string_view text, size_t& at, size_t maxDigits, int64_t& value) {
    const size_t begin = at;
    value = 0;
    while (at < text.size() && isDigit(text[at])) {
        if (at - begin == maxDigits) {
            return false;
        }
        value = value * 10 + (text[at] - '0');
        ++at;
    }
    return at > begin;
}

size_t skipBlanks(std::string_view text, size_t at) {
    while (at < text.size() && isBlank(text[at])) {
        ++at;
    }
    return at;
}

}  // namespace

size_t parseTimestamp(std::string_view text, int64_t& us) {
    int64_t fields[3] = {0, 0, 0};
    size_t count = 0;
    size_t at = 0;
    while (count < 3) {
        if (!readNumber(text, at, count == 0 ? 8 : 2, fields[count])) {
            return 0;
        }
        ++count;
        if (at >= text.size() || text[at] != ':') {
            break;
        }
        ++at;
    }
    if (count < 2) {
        return 0;
    }
    const int64_t hours = count == 3 ? fields[0] : 0;
    const int64_t minutes = fields[count - 2];
    const int64_t seconds = fields[count - 1];
    if (minutes > 59 || seconds > 59) {
        return 0;
    }
    int64_t micros = 0;
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        ++at;
        const size_t begin = at;
        int64_t scale = 100000;
        while (at < text.size() && isDigit(text[at]) && at - begin < 9) {
            micros += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == begin) {
            return 0;
        }
    }
    us = ((hours * 60 + minutes) * 60 + seconds) * 1000000 + micros;
    return at;
}

bool parseTimingLine(std::string_view line, int64_t& startUs, int64_t& endUs) {
    size_t at = skipBlanks(line, 0);
    const size_t startLength = parseTimestamp(line.substr(at), startUs);
    if (startLength == 0) {
        return false;
    }
    at = skipBlanks(line, at + startLength);
    if (line.substr(at, 3) != "-->") {
        return false;
    }
    at = skipBlanks(line, at + 3);
    const size_t endLength = parseTimestamp(line.substr(at), endUs);
    if (endLength == 0) {
        return false;
    }
    at += endLength;
    return at == line.size() || isBlank(line[at]);
}

void appendTimestamp(int64_t us, std::string& out) {
    const int64_t ms = us > 0 ? us / 1000 : 0;
    // Hours in as many digits as they take, at least two.
    char hours[24];
    size_t digits = 0;
    for (int64_t h = ms / 3600000; h > 0 || digits < 2; h /= 10) {
        hours[digits++] = static_cast<char>('0' + h % 10);
    }
    while (digits > 0) {
        out.push_back(hours[--digits]);
    }
    const int64_t minutes = ms / 60000 % 60;
    const int64_t seconds = ms / 1000 % 60;
    const int64_t millis = ms % 1000;
    const char rest[] = {':',
                         static_cast<char>('0' + minutes / 10),
                         static_cast<char>('0' + minutes % 10),
                         ':',
                         static_cast<char>('0' + seconds / 10),
                         static_cast<char>('0' + seconds % 10),
                         '.',
                         static_cast<char>('0' + millis / 100),
                         static_cast<char>('0' + millis / 10 % 10),
                         static_cast<char>('0' + millis % 10)};
    out.append(rest, sizeof(rest));
}

}  // namespace subtitles
