// The host program's settings from the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/ZovMediaServerApp/AppSettings.h"

namespace {

TEST(AppSettings, CacheMaxAgeIsWholeSecondsUpToAYear) {
    const struct {
        const char* value;  // null: unset
        std::optional<long long> seconds;
    } cases[] = {
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"0", 0},
        {"1", 1},
        {"60", 60},
        {"31536000", 31536000},
        {"31536001", -1},
        {"99999999999999999999", -1},
        {"-1", -1},
        {"1.5", -1},
        {" 60", -1},
        {"60s", -1},
        {"abc", -1},
    };
    for (const auto& c : cases) {
        if (c.value == nullptr) {
            unsetenv(zovapp::kCacheMaxAgeVariable);
        } else {
            setenv(zovapp::kCacheMaxAgeVariable, c.value, 1);
        }
        EXPECT_EQ(zovapp::cacheMaxAgeSeconds(), c.seconds) << (c.value ? c.value : "(unset)");
    }
    unsetenv(zovapp::kCacheMaxAgeVariable);
}

}  // namespace
