#include <gtest/gtest.h>

#include <string>

#include "mediaserver/ZOVVODMediaManifest.h"

namespace {

std::string playlist(const std::string& id, long long seconds) {
    ZOVVODMediaManifest manifest;
    manifest.setChannelID(id);
    manifest.setMediaDuration(seconds);
    DataBuffer body = manifest.getMediaManifest();
    return std::string(body.data(), body.size());
}

const char* const kHead = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n";

TEST(ZOVVODMediaManifest, PlaylistTextByteForByte) {
    const struct {
        long long seconds;
        std::string segments;
    } cases[] = {
        {7, "#EXTINF:7,\n0.ts\n"},
        {10, "#EXTINF:10,\n0.ts\n"},
        {25, "#EXTINF:10,\n0.ts\n#EXTINF:10,\n1.ts\n#EXTINF:5,\n2.ts\n"},
        {30, "#EXTINF:10,\n0.ts\n#EXTINF:10,\n1.ts\n#EXTINF:10,\n2.ts\n"},
        {31, "#EXTINF:10,\n0.ts\n#EXTINF:10,\n1.ts\n#EXTINF:10,\n2.ts\n#EXTINF:1,\n3.ts\n"},
        {1, "#EXTINF:1,\n0.ts\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(playlist("abc", c.seconds), kHead + c.segments + "#EXT-X-ENDLIST\n")
            << "duration " << c.seconds;
    }
}

TEST(ZOVVODMediaManifest, EmptyWithoutDurationOrIdentifier) {
    EXPECT_EQ(playlist("abc", 0), "");
    EXPECT_EQ(playlist("abc", -5), "");
    EXPECT_EQ(playlist("", 30), "");
}

TEST(ZOVVODMediaManifest, ManifestUri) {
    ZOVVODMediaManifest manifest;
    EXPECT_EQ(manifest.getManifestUri(), "");
    manifest.setChannelID("abc");
    EXPECT_EQ(manifest.getManifestUri(), "abc/playlist.m3u8");
}

}  // namespace
