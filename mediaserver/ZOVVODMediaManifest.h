#pragma once
// The HLS media playlist of one VOD channel: every 10-second segment listed up front
// (RFC 8216 media playlist, VOD, ends with #EXT-X-ENDLIST). Owned by its channel.

#include <string>

#include "core/databuffer.h"

class ZOVVODMediaManifest {
public:
    // The length of every listed segment but the last; the channel cuts its windows to it.
    static constexpr long long kSegmentSeconds = 10;

    ZOVVODMediaManifest() = default;

    void setChannelID(const std::string& id) { mChannelID = id; }
    void setMediaDuration(long long seconds) { mMediaDuration = seconds; }

    // The playlist text; empty when the identifier is empty or the duration is not positive.
    DataBuffer getMediaManifest() const;
    // "<id>/playlist.m3u8", or empty when the identifier is empty.
    std::string getManifestUri() const;

private:
    std::string mChannelID;
    long long mMediaDuration = 0;
};
