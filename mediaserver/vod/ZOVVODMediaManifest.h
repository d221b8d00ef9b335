#pragma once
// The HLS media playlist of one VOD channel (RFC 8216, version 3): every segment listed up
// front with its exact duration, a VOD playlist that ends with #EXT-X-ENDLIST. Owned by its
// channel; set once when the channel opens its media, then only read.

#include <cstdint>
#include <string>
#include <vector>

#include "core/foundation/databuffer.h"

class ZOVVODMediaManifest {
public:
    ZOVVODMediaManifest() = default;

    void setChannelID(const std::string& id) { mChannelID = id; }
    // Each segment's duration in microseconds, in index order; none for a file without one.
    void setSegmentDurations(std::vector<int64_t> durations) { mDurations = std::move(durations); }
    // Whether every segment starts on a key frame of the video it carries: the playlist then
    // says so (#EXT-X-INDEPENDENT-SEGMENTS), and players may start or seek into any of them.
    void setIndependentSegments(bool independent) { mIndependent = independent; }

    // The playlist text; empty when the identifier is empty or there is no segment.
    DataBuffer getMediaManifest() const;
    // "<id>/playlist.m3u8", or empty when the identifier is empty.
    std::string getManifestUri() const;

private:
    std::string mChannelID;
    std::vector<int64_t> mDurations;
    bool mIndependent = false;
};
