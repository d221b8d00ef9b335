#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ZOVUtils.h"

namespace {

TEST(ZOVUtils, SplitUri) {
    const struct {
        const char* path;
        std::vector<std::string> parts;
    } cases[] = {
        {"/media/vod/abc/index.m3u8", {"media", "vod", "abc", "index.m3u8"}},
        {"//system///getSystemInfo", {"system", "getSystemInfo"}},
        {"/", {}},
        {"", {}},
        {"a/b/", {"a", "b"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZOVUtils::splitUri(c.path), c.parts) << c.path;
    }
}

TEST(ZOVUtils, ServiceTypes) {
    EXPECT_EQ(ZOVUtils::getServiceTypeByPath("system"), ZOV_SERVICE_SYSTEM);
    EXPECT_EQ(ZOVUtils::getServiceTypeByPath("media"), ZOV_SERVICE_MEDIA);
    EXPECT_EQ(ZOVUtils::getServiceTypeByPath("web"), ZOV_SERVICE_WEB);
    EXPECT_EQ(ZOVUtils::getServiceTypeByPath("vod"), ZOV_SERVICE_MEDIA_VOD);
    EXPECT_EQ(ZOVUtils::getServiceTypeByPath("live"), ZOV_SERVICE_MEDIA_LIVE);
    EXPECT_EQ(ZOVUtils::getServiceTypeByPath("getMediaInfo"), ZOV_SERVICE_MEDIA_GETMEDIAINFO);
    EXPECT_EQ(ZOVUtils::getServiceTypeByPath("getDirectoryContent"),
              ZOV_SERVICE_SYSTEM_GETDIRECTORYCONTENT);
    EXPECT_EQ(ZOVUtils::getServiceTypeByPath("getSystemInfo"), ZOV_SERVICE_SYSTEM_GETSYSTEMINFO);
    EXPECT_EQ(ZOVUtils::getServiceTypeByPath("System"), ZOV_SERVICE_UNKNOWN);
    EXPECT_EQ(ZOVUtils::getServiceTypeByPath(""), ZOV_SERVICE_UNKNOWN);
}

TEST(ZOVUtils, ConvertTime) {
    EXPECT_EQ(ZOVUtils::convertTime(1000, 1000, 90000), 90000u);
    EXPECT_EQ(ZOVUtils::convertTime(12345, 0, 90000), 0u);
    EXPECT_EQ(ZOVUtils::convertTime(1, 3, 2), 1u);
    EXPECT_EQ(ZOVUtils::convertTime(3003, 90000, 1000000), 33367u);
    EXPECT_EQ(ZOVUtils::convertTime(UINT64_MAX, 1, 1000000), UINT64_MAX);
}

TEST(ZOVUtils, FormatString) {
    EXPECT_EQ(ZOVUtils::formatstring("%d-%s", 7, "x"), "7-x");
    const std::string big(20000, 'a');
    EXPECT_EQ(ZOVUtils::formatstring("%s", big.c_str()).size(), 9215u);
}

}  // namespace
