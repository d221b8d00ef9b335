#include "mediaserver/ZOVVODMediaManifest.h"

#include "core/ZOVConstants.h"

namespace {
const char* const HLS_IDENTIFIER_TAG = "#EXTM3U";
const char* const HLS_TARGET_DURATION_TAG = "#EXT-X-TARGETDURATION";
const char* const HLS_MEDIA_SEQUENCE_TAG = "#EXT-X-MEDIA-SEQUENCE";
const char* const HLS_EXTINF_TAG = "#EXTINF";
const char* const HLS_ENDLIST_TAG = "#EXT-X-ENDLIST";
}  // namespace

DataBuffer ZOVVODMediaManifest::getMediaManifest() const {
    if (mChannelID.empty() || mMediaDuration <= 0) {
        return DataBuffer();
    }
    const long long count = mMediaDuration / kSegmentSeconds +
                            (mMediaDuration % kSegmentSeconds != 0 ? 1 : 0);
    std::string text;
    text.reserve(static_cast<size_t>(96 + count * 24));
    text += HLS_IDENTIFIER_TAG;
    text += ZOV_NEWLINE_TAG;
    text += HLS_TARGET_DURATION_TAG;
    text += ":" + std::to_string(kSegmentSeconds) + ZOV_NEWLINE_TAG;
    text += HLS_MEDIA_SEQUENCE_TAG;
    text += ":0" ZOV_NEWLINE_TAG;
    for (long long i = 0; i < count; ++i) {
        const long long duration =
            i + 1 < count ? kSegmentSeconds : mMediaDuration - kSegmentSeconds * (count - 1);
        text += HLS_EXTINF_TAG;
        text += ":" + std::to_string(duration) + "," ZOV_NEWLINE_TAG;
        text += std::to_string(i) + ".ts" ZOV_NEWLINE_TAG;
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
