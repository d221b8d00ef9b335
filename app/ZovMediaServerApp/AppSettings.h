#pragma once
// The host program's few settings. Any thread may call these.

#include <optional>
#include <string>

namespace zovapp {

// The name the program gives the desktop (log tag, screen-saver inhibition).
inline constexpr const char* kApplicationName = "ZovMediaServerApp";
// The variable that overrides the web page "update" opens.
inline constexpr const char* kProductPageVariable = "ZOV_PRODUCT_PAGE_URL";
inline constexpr const char* kDefaultProductPage = "https://glimmerdeck.example/";
// The variable that sets how long caches may keep playlists and segments, in seconds.
inline constexpr const char* kCacheMaxAgeVariable = "ZOV_CACHE_MAX_AGE";

// $ZOV_PRODUCT_PAGE_URL when set and not empty, else the default page.
std::string productPageURL();
// $ZOV_CACHE_MAX_AGE as whole seconds: none when it is unset or empty, -1 when it is not a
// decimal number from 0 to a year.
std::optional<long long> cacheMaxAgeSeconds();
// The folder holding the tray image "statusbar.svg": beside the program in a build tree,
// ../share/ZovMediaServerApp in an installed one; empty when neither has it.
std::string iconFolder();

}  // namespace zovapp
