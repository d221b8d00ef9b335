#include <gtest/gtest.h>

#include <string>

#include "core/http/content_type.h"

namespace {

using Network::Http::Content::Type::Private::FindType;

TEST(ContentType, Lookup) {
    const struct {
        const char* extension;
        const char* type;
    } cases[] = {
        {"ts", "video/MP2T"},
        {"m3u8", "application/x-mpegURL"},
        {"TS", ""},
        {"M3U8", ""},
        {"mp4", ""},
        {"mkv", ""},
        {"", ""},
        {"movie", "video/x-sgi-movie"},
        {"bin", "application/octet-stream"},
        {"oda", "application/oda"},
        {"texinfo", "application/x-texinfo"},
        {"texi", "application/x-texinfo"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"jpeg", "image/jpeg"},
        {"ai", "application/postscript"},
        {"t", ""},
        {"tsx", ""},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(FindType::Find(c.extension), c.type) << c.extension;
    }
    EXPECT_STREQ(FindType::Find(nullptr), "");
}

TEST(ContentType, ResultIsStatic) {
    const std::string extension = "m3u8";
    const char* first = FindType::Find(extension.c_str());
    EXPECT_EQ(first, FindType::Find("m3u8"));
}

}  // namespace
