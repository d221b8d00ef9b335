#pragma once
// CueTextBuilder: writes a WebVTT cue payload from text and styles, as the SubRip and mov_text
// readers find them. It escapes '&', '<' and '>'; drops empty and blank lines and the blanks
// that begin a line; writes a style's start tag only once text follows it, and closes every
// tag it opened, in order (a style closed while a later one is open closes that one too and
// opens it again after). So whatever the source, the payload is well formed and empty exactly
// when it shows nothing. Used by one thread; the string it writes to must outlive it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace subtitles {

enum class CueStyle : uint8_t {
    Bold,
    Italic,
    Underline,
};

class CueTextBuilder {
public:
    // Appends to out.
    explicit CueTextBuilder(std::string& out) : mOut(out) {}

    // Text to show: UTF-8, '\n' ends a line.
    void text(std::string_view utf8);
    void lineBreak();
    // A style starts or ends; starting one already on, or ending one that is off, does nothing.
    void open(CueStyle style);
    void close(CueStyle style);
    // Closes what is open. True when anything visible was written.
    bool finish();

private:
    struct Open {
        CueStyle style;
        bool written;  // its start tag is in the output
    };
    // Writes the line break and start tags that wait for text.
    void beforeVisible() {
        if (mWaiting) {
            writeWaiting();
        }
    }
    void writeWaiting();

    std::string& mOut;
    std::vector<Open> mOpen;  // innermost last
    bool mLineHasText = false;
    bool mBreakPending = false;
    bool mWaiting = false;  // a line break or a start tag waits for text
    bool mAnyText = false;
};

}  // namespace subtitles
