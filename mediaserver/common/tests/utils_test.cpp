#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "mediaserver/common/ZOVUtils.h"

namespace {

// The split must yield exactly what the regular expression "([^/]+)" finds; the regex is the
// oracle for short paths, where it is still safe to run.
TEST(ZOVUtils, SplitUriMatchesTheRegularExpression) {
    const struct {
        std::string path;
        std::vector<std::string> parts;
    } cases[] = {
        {"/media/vod/abc/index.m3u8", {"media", "vod", "abc", "index.m3u8"}},
        {"//system///getSystemInfo", {"system", "getSystemInfo"}},
        {"", {}},
        {"/", {}},
        {"//", {}},
        {"a//b", {"a", "b"}},
        {"a/b/", {"a", "b"}},
        {"/a", {"a"}},
        {"abc", {"abc"}},
        {"/%2F/a%20b/%", {"%2F", "a%20b", "%"}},
        {"/caf\xc3\xa9/\xff\xfe/", {"caf\xc3\xa9", "\xff\xfe"}},
        {std::string("/a\0b/c", 6), {std::string("a\0b", 3), "c"}},
    };
    const std::regex oracle("([^/]+)", std::regex::ECMAScript);
    for (const auto& c : cases) {
        std::vector<std::string> expected;
        for (auto it = std::sregex_iterator(c.path.begin(), c.path.end(), oracle);
             it != std::sregex_iterator(); ++it) {
            expected.push_back(it->str(1));
        }
        EXPECT_EQ(expected, c.parts) << c.path;
        EXPECT_EQ(ZOVUtils::splitUri(c.path), c.parts) << c.path;
    }
}

TEST(ZOVUtils, SplitUriOfLongPathsUsesNoStackPerCharacter) {
    const std::string oneElement = "/" + std::string(1 << 20, 'x');
    const auto single = ZOVUtils::splitUri(oneElement);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].size(), size_t{1} << 20);

    std::string manyElements;
    for (int i = 0; i < (1 << 19); ++i) {
        manyElements += "/y";
    }
    const auto many = ZOVUtils::splitUri(manyElements);
    EXPECT_EQ(many.size(), size_t{1} << 19);
    EXPECT_EQ(ZOVUtils::splitUri(std::string(1 << 20, '/')).size(), 0u);
}

}  // namespace
