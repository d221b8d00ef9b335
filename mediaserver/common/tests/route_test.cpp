// The route dispatch parses once and every layer reads: what each kind of path becomes.
#include <gtest/gtest.h>

#include <string>

#include "mediaserver/common/ZOVRoute.h"

namespace {

using Kind = ZOVVODTarget::Kind;

TEST(ZOVRoute, EachElementBecomesTheFieldItsLayerReads) {
    const struct {
        std::string path;
        ZOVServiceType service;
        ZOVServiceType operation;
        const char* channel;
        Kind kind;
        const char* name;
        bool indexValid;
        long index;
    } cases[] = {
        // Services and operations: exact, case-sensitive words; empty elements vanish.
        {"/", ZOV_SERVICE_UNKNOWN, ZOV_SERVICE_UNKNOWN, "", Kind::Other, "", false, 0},
        {"//system///getSystemInfo", ZOV_SERVICE_SYSTEM, ZOV_SERVICE_SYSTEM_GETSYSTEMINFO, "",
         Kind::Other, "", false, 0},
        {"/system/getDirectoryContent", ZOV_SERVICE_SYSTEM,
         ZOV_SERVICE_SYSTEM_GETDIRECTORYCONTENT, "", Kind::Other, "", false, 0},
        {"/System/getSystemInfo", ZOV_SERVICE_UNKNOWN, ZOV_SERVICE_SYSTEM_GETSYSTEMINFO, "",
         Kind::Other, "", false, 0},
        {"/media/getMediaInfo/extra", ZOV_SERVICE_MEDIA, ZOV_SERVICE_MEDIA_GETMEDIAINFO, "extra",
         Kind::Other, "", false, 0},
        {"/media/live/x", ZOV_SERVICE_MEDIA, ZOV_SERVICE_MEDIA_LIVE, "x", Kind::Other, "", false,
         0},
        {"/web", ZOV_SERVICE_WEB, ZOV_SERVICE_UNKNOWN, "", Kind::Other, "", false, 0},
        {"/vod/media", ZOV_SERVICE_MEDIA_VOD, ZOV_SERVICE_MEDIA, "", Kind::Other, "", false, 0},
        // The VOD target: the third element, the playlist anywhere in the path, else a
        // segment by the number its name starts with.
        {"/media/vod", ZOV_SERVICE_MEDIA, ZOV_SERVICE_MEDIA_VOD, "", Kind::Other, "", false, 0},
        {"/media/vod/abc/playlist.m3u8", ZOV_SERVICE_MEDIA, ZOV_SERVICE_MEDIA_VOD, "abc",
         Kind::Playlist, "", false, 0},
        {"/media/vod/abc/x.m3u8/3.ts", ZOV_SERVICE_MEDIA, ZOV_SERVICE_MEDIA_VOD, "abc",
         Kind::Playlist, "", false, 0},
        {"/media/vod/abc/7.ts", ZOV_SERVICE_MEDIA, ZOV_SERVICE_MEDIA_VOD, "abc", Kind::Segment,
         "7.ts", true, 7},
        {"/media/vod/abc/-1.ts", ZOV_SERVICE_MEDIA, ZOV_SERVICE_MEDIA_VOD, "abc", Kind::Segment,
         "-1.ts", true, -1},
        {"/media/vod/abc/ +12x.ts", ZOV_SERVICE_MEDIA, ZOV_SERVICE_MEDIA_VOD, "abc",
         Kind::Segment, " +12x.ts", true, 12},
        {"/media/vod/abc/abc.ts", ZOV_SERVICE_MEDIA, ZOV_SERVICE_MEDIA_VOD, "abc", Kind::Segment,
         "abc.ts", false, 0},
        {"/media/vod/abc/99999999999999999999.ts", ZOV_SERVICE_MEDIA, ZOV_SERVICE_MEDIA_VOD,
         "abc", Kind::Segment, "99999999999999999999.ts", false, 0},
        {"/media/vod/abc.ts", ZOV_SERVICE_MEDIA, ZOV_SERVICE_MEDIA_VOD, "abc.ts", Kind::Segment,
         "abc.ts", false, 0},
        {"/media/vod/abc/5.ts/", ZOV_SERVICE_MEDIA, ZOV_SERVICE_MEDIA_VOD, "abc", Kind::Segment,
         "", false, 0},
        {"/media/vod/abc/readme.txt", ZOV_SERVICE_MEDIA, ZOV_SERVICE_MEDIA_VOD, "abc",
         Kind::Other, "", false, 0},
    };
    for (const auto& c : cases) {
        const ZOVRoute route = ZOVRoute::parse(c.path);
        EXPECT_EQ(route.service, c.service) << c.path;
        EXPECT_EQ(route.operation, c.operation) << c.path;
        EXPECT_EQ(route.vod.channel, c.channel) << c.path;
        EXPECT_EQ(route.vod.kind, c.kind) << c.path;
        EXPECT_EQ(route.vod.name, c.name) << c.path;
        EXPECT_EQ(route.vod.indexValid, c.indexValid) << c.path;
        if (c.indexValid) {
            EXPECT_EQ(route.vod.index, c.index) << c.path;
        }
    }
}

}  // namespace
