#pragma once
// The multivariant playlist of a channel that offers more than one media playlist (RFC 8216
// 4.3.4): one #EXT-X-MEDIA per audio rendition, in groups that the variant streams name, and
// one #EXT-X-STREAM-INF per variant, each naming its codecs, bandwidth (peak and average, as
// measured on the file's segments), resolution and frame rate, so that a player chooses
// before it downloads. The renditions' media playlists are "<id>/playlist.m3u8" beside it.
// A value made once when a channel opens its file; any thread reads it.

#include <cstdint>
#include <map>
#include <string>

#include "core/segment/ZOVPresentation.h"

class ZOVMultivariantPlaylist {
public:
    // The bitrates of one rendition's segments, bits per second.
    struct Bitrate {
        uint64_t peak = 0;
        uint64_t average = 0;
    };

    // The playlist text of presentation, with the measured bitrates of its renditions (by
    // id).
    static std::string write(const ZOVPresentation& presentation,
                             const std::map<std::string, Bitrate>& bitrates);
};
