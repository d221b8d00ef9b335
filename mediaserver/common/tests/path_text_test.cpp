// Paths between the disk's bytes and the clients' UTF-8 text: valid UTF-8 as it is, stray
// bytes as NUL and two hex digits, and back.
#include <gtest/gtest.h>

#include <string>

#include "mediaserver/common/ZOVPathText.h"

namespace {

TEST(ZOVPathText, StrayBytesTravelAsNulAndHexAndComeBack) {
    const std::string nul(1, '\0');
    const struct {
        std::string bytes;
        std::string client;
        std::string shown;
    } cases[] = {
        {"/home/Amélie/film.mp4", "/home/Amélie/film.mp4", "/home/Amélie/film.mp4"},
        {"/m/caf\xE9.mp4", "/m/caf" + nul + "E9.mp4", "/m/caf\xEF\xBF\xBD.mp4"},
        {"/m/\xFF\xFE", "/m/" + nul + "FF" + nul + "FE", "/m/\xEF\xBF\xBD\xEF\xBF\xBD"},
        // A cut sequence, an overlong form, a surrogate: stray bytes each.
        {"\xE2\x82", nul + "E2" + nul + "82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC0\xAF", nul + "C0" + nul + "AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", nul + "ED" + nul + "A0" + nul + "80",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZOVPathText::toClient(c.bytes), c.client) << c.shown;
        EXPECT_EQ(ZOVPathText::forDisplay(c.bytes), c.shown);
        std::string back;
        ASSERT_TRUE(ZOVPathText::fromClient(c.client, back)) << c.shown;
        EXPECT_EQ(back, c.bytes) << c.shown;
    }
    // Lower-case digits name the same byte; a NUL without two hex digits names nothing.
    std::string back;
    ASSERT_TRUE(ZOVPathText::fromClient("/a" + nul + "e9", back));
    EXPECT_EQ(back, "/a\xE9");
    for (const std::string& bad : {nul, "/a" + nul + "E", "/a" + nul + "G0", "/a" + nul + "-1"}) {
        EXPECT_FALSE(ZOVPathText::fromClient(bad, back)) << bad.size();
    }
}

}  // namespace
