#include "mediaserver/vod/ZOVVODMediaManifest.h"

#include <algorithm>
#include <cstdio>

#include "core/foundation/constants.h"

namespace {
const char* const HLS_IDENTIFIER_TAG = "#EXTM3U";
const char* const HLS_VERSION_TAG = "#EXT-X-VERSION";
const char* const HLS_TARGET_DURATION_TAG = "#EXT-X-TARGETDURATION";
const char* const HLS_MEDIA_SEQUENCE_TAG = "#EXT-X-MEDIA-SEQUENCE";
const char* const HLS_PLAYLIST_TYPE_TAG = "#EXT-X-PLAYLIST-TYPE";
const char* const HLS_INDEPENDENT_SEGMENTS_TAG = "#EXT-X-INDEPENDENT-SEGMENTS";
const char* const HLS_EXTINF_TAG = "#EXTINF";
const char* const HLS_MAP_TAG = "#EXT-X-MAP";
const char* const HLS_ENDLIST_TAG = "#EXT-X-ENDLIST";

// value / by rounded half up, a negative value counting as 0; no value overflows (a file can
// claim a duration of nearly 2^63 µs).
int64_t roundedDivision(int64_t value, int64_t by) {
    if (value <= 0) {
        return 0;
    }
    return value / by + (value % by >= (by + 1) / 2 ? 1 : 0);
}

// A duration in microseconds as seconds with three decimals, rounded to the millisecond.
// Decimal durations need protocol version 3 (RFC 8216 4.3.2.1).
void appendSeconds(std::string& text, int64_t microseconds) {
    const int64_t milliseconds = roundedDivision(microseconds, 1000);
    char digits[32];
    const int length = std::snprintf(digits, sizeof(digits), "%lld.%03lld",
                                     static_cast<long long>(milliseconds / 1000),
                                     static_cast<long long>(milliseconds % 1000));
    text.append(digits, static_cast<size_t>(length));
}
}  // namespace

DataBuffer ZOVVODMediaManifest::getMediaManifest() const {
    if (mChannelID.empty() || mDurations.empty()) {
        return DataBuffer();
    }
    // The target duration is the longest segment, rounded to the nearest second as the
    // EXTINF values are compared with it (RFC 8216 4.3.3.1); at least 1, since some players
    // divide by it.
    int64_t longest = 0;
    for (int64_t duration : mDurations) {
        longest = std::max(longest, roundedDivision(duration, 1000));
    }
    const int64_t target = std::max<int64_t>(roundedDivision(longest, 1000), 1);

    std::string text;
    text.reserve(160 + mDurations.size() * 32);
    text += HLS_IDENTIFIER_TAG;
    text += ZOV_NEWLINE_TAG;
    // Version 6 for an #EXT-X-MAP outside an I-frame playlist (RFC 8216 7).
    text += HLS_VERSION_TAG;
    text += mInitUri.empty() ? ":3" ZOV_NEWLINE_TAG : ":6" ZOV_NEWLINE_TAG;
    text += HLS_TARGET_DURATION_TAG;
    text += ":" + std::to_string(target) + ZOV_NEWLINE_TAG;
    text += HLS_MEDIA_SEQUENCE_TAG;
    text += ":0" ZOV_NEWLINE_TAG;
    text += HLS_PLAYLIST_TYPE_TAG;
    text += ":VOD" ZOV_NEWLINE_TAG;
    if (mIndependent) {
        text += HLS_INDEPENDENT_SEGMENTS_TAG;
        text += ZOV_NEWLINE_TAG;
    }
    if (!mInitUri.empty()) {
        text += HLS_MAP_TAG;
        text += ":URI=\"" + mInitUri + "\"" ZOV_NEWLINE_TAG;
    }
    const char* extension = mInitUri.empty() ? ".ts" ZOV_NEWLINE_TAG : ".m4s" ZOV_NEWLINE_TAG;
    for (size_t i = 0; i < mDurations.size(); ++i) {
        text += HLS_EXTINF_TAG;
        text += ":";
        appendSeconds(text, mDurations[i]);
        text += "," ZOV_NEWLINE_TAG;
        text += std::to_string(i) + extension;
    }
    text += HLS_ENDLIST_TAG;
    text += ZOV_NEWLINE_TAG;
    return DataBuffer(text.data(), static_cast<int>(text.size()));
}

std::string ZOVVODMediaManifest::getManifestUri() const {
    if (mChannelID.empty()) {
        return std::string();
    }
    return mChannelID + "/playlist.m3u8";
}
