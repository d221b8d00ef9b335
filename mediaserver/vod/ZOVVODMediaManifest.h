#pragma once
// The HLS media playlist of one VOD channel, or of one rendition of it (RFC 8216): every
// segment listed up front with its exact duration, a VOD playlist that ends with
// #EXT-X-ENDLIST. Transport-stream segments ("n.ts") need version 3 (decimal durations);
// fragmented-MP4 segments ("n.m4s" behind an #EXT-X-MAP of their init segment) version 6.
// Owned by its channel; set once when the channel opens its media, then only read.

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
    // Fragmented-MP4 segments: "n.m4s", each starting with the init segment at initUri.
    void setFragmentedMp4(const std::string& initUri) { mInitUri = initUri; }

    // The playlist text; empty when the identifier is empty or there is no segment.
    DataBuffer getMediaManifest() const;
    // "<id>/playlist.m3u8", or empty when the identifier is empty.
    std::string getManifestUri() const;

private:
    std::string mChannelID;
    std::vector<int64_t> mDurations;
    bool mIndependent = false;
    std::string mInitUri;  // empty: transport-stream segments
};
