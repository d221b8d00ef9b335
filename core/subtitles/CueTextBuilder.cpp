#include "core/subtitles/CueTextBuilder.h"

#include <cstddef>

namespace subtitles {

namespace {

const char* startTag(CueStyle style) {
    switch (style) {
        case CueStyle::Bold:
            return "<b>";
        case CueStyle::Italic:
            return "<i>";
        case CueStyle::Underline:
            return "<u>";
    }
    return "";
}

const char* endTag(CueStyle style) {
    switch (style) {
        case CueStyle::Bold:
            return "</b>";
        case CueStyle::Italic:
            return "</i>";
        case CueStyle::Underline:
            return "</u>";
    }
    return "";
}

}  // namespace

void CueTextBuilder::writeWaiting() {
    mWaiting = false;
    if (mBreakPending) {
        mOut.push_back('\n');
        mBreakPending = false;
    }
    for (Open& open : mOpen) {
        if (!open.written) {
            mOut.append(startTag(open.style));
            open.written = true;
        }
    }
}

void CueTextBuilder::text(std::string_view utf8) {
    for (size_t at = 0; at < utf8.size();) {
        const char c = utf8[at];
        if (c == '\n') {
            lineBreak();
            ++at;
            continue;
        }
        if ((c == ' ' || c == '\t') && !mLineHasText) {
            ++at;
            continue;
        }
        beforeVisible();
        mLineHasText = true;
        mAnyText = true;
        size_t end = at;
        while (end < utf8.size() && utf8[end] != '\n' && utf8[end] != '&' && utf8[end] != '<' &&
               utf8[end] != '>') {
            ++end;
        }
        if (end > at) {
            mOut.append(utf8.data() + at, end - at);
            at = end;
            continue;
        }
        mOut.append(c == '&' ? "&amp;" : c == '<' ? "&lt;" : "&gt;");
        ++at;
    }
}

void CueTextBuilder::lineBreak() {
    if (mLineHasText) {
        mBreakPending = true;
        mWaiting = true;
        mLineHasText = false;
    }
}

void CueTextBuilder::open(CueStyle style) {
    for (const Open& open : mOpen) {
        if (open.style == style) {
            return;
        }
    }
    mOpen.push_back({style, false});
    mWaiting = true;
}

void CueTextBuilder::close(CueStyle style) {
    size_t at = mOpen.size();
    while (at > 0 && mOpen[at - 1].style != style) {
        --at;
    }
    if (at == 0) {
        return;
    }
    const size_t index = at - 1;
    for (size_t j = mOpen.size(); j-- > index;) {
        if (mOpen[j].written) {
            mOut.append(endTag(mOpen[j].style));
        }
    }
    mOpen.erase(mOpen.begin() + static_cast<std::ptrdiff_t>(index));
    for (size_t j = index; j < mOpen.size(); ++j) {
        mOpen[j].written = false;  // opened again before the next text
        mWaiting = true;
    }
}

bool CueTextBuilder::finish() {
    for (size_t j = mOpen.size(); j-- > 0;) {
        if (mOpen[j].written) {
            mOut.append(endTag(mOpen[j].style));
        }
    }
    mOpen.clear();
    mBreakPending = false;
    mWaiting = false;
    mLineHasText = false;
    return mAnyText;
}

}  // namespace subtitles
