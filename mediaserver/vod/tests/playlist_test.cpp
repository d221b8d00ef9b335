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

// What a player must know beside the stream follows the list, only when there is something
// to say: a plain file's answer stays as it was.
TEST(ZOVPlaylists, RotationAndTracksLeftOutAfterTheList) {
    ZOVPlaylists list;
    list.push(ZOVPlaylist("hls", "u"));
    list.setRotation(0);
    list.setNotPlayed({});
    EXPECT_EQ(json(list), "{\"data\":[{\"protocol\":\"hls\",\"uri\":\"u\"}]}");
    GPACNotPlayed ac3;
    ac3.trackNumber = 2;
    ac3.type = "audio";
    ac3.codec = "ac-3";
    ac3.reason = "its AC-3 audio is not supported";
    GPACNotPlayed timecode;
    timecode.trackNumber = 3;
    timecode.type = "data";
    timecode.codec = "data";
    timecode.reason = "a \"data\" track";
    list.setRotation(90);
    list.setNotPlayed({ac3, timecode});
    EXPECT_EQ(json(list),
              "{\"data\":[{\"protocol\":\"hls\",\"uri\":\"u\"}],\"rotation\":90,\"notplayed\":["
              "{\"tracknumber\":2,\"type\":\"audio\",\"codec\":\"ac-3\","
              "\"reason\":\"its AC-3 audio is not supported\"},"
              "{\"tracknumber\":3,\"type\":\"data\",\"codec\":\"data\","
              "\"reason\":\"a \\\"data\\\" track\"}]}");
}

}  // namespace
