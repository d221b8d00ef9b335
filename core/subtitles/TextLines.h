#pragma once
// TextLines: the lines of decoded subtitle text ('\n' line ends), one after another, as
// views into the text, which must outlive it. Used by one thread.

#include <cstddef>
#include <string_view>

namespace subtitles {

class TextLines {
public:
    explicit TextLines(std::string_view text) : mText(text) {}

    // The next line, without its '\n', and where it starts in the text; false at the end.
    bool next(std::string_view& line, size_t& start) {
        if (mAt >= mText.size()) {
            return false;
        }
        start = mAt;
        const size_t end = mText.find('\n', mAt);
        const size_t stop = end == std::string_view::npos ? mText.size() : end;
        line = mText.substr(mAt, stop - mAt);
        mAt = end == std::string_view::npos ? mText.size() : end + 1;
        return true;
    }
    // Goes back to the line that starts at start (one next() returned).
    void rewind(size_t start) { mAt = start; }

private:
    std::string_view mText;
    size_t mAt = 0;
};

// True when a line holds nothing but spaces and tabs.
inline bool isBlankLine(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace subtitles
