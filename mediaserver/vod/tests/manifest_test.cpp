#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mediaserver/vod/ZOVVODMediaManifest.h"

namespace {

std::string playlist(const std::string& id, std::vector<int64_t> durations, bool independent) {
    ZOVVODMediaManifest manifest;
    manifest.setChannelID(id);
    manifest.setSegmentDurations(std::move(durations));
    manifest.setIndependentSegments(independent);
    DataBuffer body = manifest.getMediaManifest();
    return std::string(body.data(), body.size());
}

std::string head(int target, bool independent) {
    return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" + std::to_string(target) +
           "\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n" +
           (independent ? "#EXT-X-INDEPENDENT-SEGMENTS\n" : "");
}

TEST(ZOVVODMediaManifest, PlaylistTextByteForByte) {
    const struct {
        std::vector<int64_t> durations;  // µs
        bool independent;
        int target;
        std::string segments;
    } cases[] = {
        // Key-frame cuts: exact durations in milliseconds, rounded to the nearest.
        {{6006000, 5999499, 2040000},
         true,
         6,
         "#EXTINF:6.006,\n0.ts\n#EXTINF:5.999,\n1.ts\n#EXTINF:2.040,\n2.ts\n"},
        // The longest segment decides the target duration, rounded to the nearest second.
        {{7000000, 12500000, 500}, true, 13,
         "#EXTINF:7.000,\n0.ts\n#EXTINF:12.500,\n1.ts\n#EXTINF:0.001,\n2.ts\n"},
        // 6.500 s rounds up: the target must not be below any rounded EXTINF.
        {{6000000, 6499999}, false, 7, "#EXTINF:6.000,\n0.ts\n#EXTINF:6.500,\n1.ts\n"},
        {{6000000, 6499000}, false, 6, "#EXTINF:6.000,\n0.ts\n#EXTINF:6.499,\n1.ts\n"},
        // Without video, no claim that segments stand alone.
        {{6000000, 6000000, 1500000},
         false,
         6,
         "#EXTINF:6.000,\n0.ts\n#EXTINF:6.000,\n1.ts\n#EXTINF:1.500,\n2.ts\n"},
        // A file shorter than a second still announces a target duration players can use.
        {{400000}, true, 1, "#EXTINF:0.400,\n0.ts\n"},
        {{3600000000LL}, true, 3600, "#EXTINF:3600.000,\n0.ts\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(playlist("abc", c.durations, c.independent),
                  head(c.target, c.independent) + c.segments + "#EXT-X-ENDLIST\n")
            << c.segments;
    }
}

// A file may claim a movie of nearly 2^63 µs, which its last segment then lasts: rounded
// without overflowing (the segment path fuzzer found the rounding wrap around).
TEST(ZOVVODMediaManifest, DurationsNear2To63RoundWithoutOverflow) {
    EXPECT_EQ(playlist("abc", {6000000, INT64_MAX}, false),
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:9223372036855\n"
              "#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n"
              "#EXTINF:6.000,\n0.ts\n#EXTINF:9223372036854.776,\n1.ts\n#EXT-X-ENDLIST\n");
}

TEST(ZOVVODMediaManifest, EmptyWithoutSegmentsOrIdentifier) {
    EXPECT_EQ(playlist("abc", {}, true), "");
    EXPECT_EQ(playlist("", {6000000}, true), "");
}

TEST(ZOVVODMediaManifest, ManifestUri) {
    ZOVVODMediaManifest manifest;
    EXPECT_EQ(manifest.getManifestUri(), "");
    manifest.setChannelID("abc");
    EXPECT_EQ(manifest.getManifestUri(), "abc/playlist.m3u8");
}

}  // namespace
