#include <gtest/gtest.h>

#include <string>

#include "mediaserver/vod/ZOVPlaylist.h"

namespace {

std::string json(const ZOVPlaylists& list) {
    DataBuffer body = list.toJSON();
    return std::string(body.data(), body.size());
}

TEST(ZOVPlaylists, EmptyListGivesEmptyBuffer) {
    EXPECT_EQ(json(ZOVPlaylists()), "");
}

TEST(ZOVPlaylists, EntriesInPushOrderWithEscaping) {
    ZOVPlaylists list;
    list.push(ZOVPlaylist("hls", "http://127.0.0.1:8064/media/vod/abc/playlist.m3u8"));
    EXPECT_EQ(json(list),
              "{\"data\":[{\"protocol\":\"hls\",\"uri\":"
              "\"http://127.0.0.1:8064/media/vod/abc/playlist.m3u8\"}]}");
    list.push(ZOVPlaylist("x\"y", "a\\b"));
    EXPECT_EQ(json(list),
              "{\"data\":[{\"protocol\":\"hls\",\"uri\":"
              "\"http://127.0.0.1:8064/media/vod/abc/playlist.m3u8\"},"
              "{\"protocol\":\"x\\\"y\",\"uri\":\"a\\\\b\"}]}");
}

}  // namespace
