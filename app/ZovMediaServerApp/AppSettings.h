#pragma once
// The host program's few settings. Any thread may call these.

#include <string>

namespace zovapp {

// The name the program gives the desktop (log tag, screen-saver inhibition).
inline constexpr const char* kApplicationName = "ZovMediaServerApp";
// The variable that overrides the web page "update" opens.
inline constexpr const char* kProductPageVariable = "ZOV_PRODUCT_PAGE_URL";
inline constexpr const char* kDefaultProductPage = "https://glimmerdeck.example/";

// $ZOV_PRODUCT_PAGE_URL when set and not empty, else the default page.
std::string productPageURL();
// The folder holding the tray image "statusbar.svg": beside the program in a build tree,
// ../share/ZovMediaServerApp in an installed one; empty when neither has it.
std::string iconFolder();

}  // namespace zovapp
