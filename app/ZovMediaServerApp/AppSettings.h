#pragma once
// The host program's few settings. Any thread may call these.

#include <string>

namespace zovapp {

// The name the program gives the desktop (log tag, screen-saver inhibition).
inline constexpr const char* kApplicationName = "ZovMediaServerApp";
// The variable that overrides the web page "update" opens.
inline constexpr const char* kProductPageVariable = "ZOV_PRODUCT_PAGE_URL";
inline constexpr const char* kDefaultProductPage = "https://glimmerdeck.example/";
// Set by the service manager when standard output or standard error is connected to the
// journal: "<device>:<inode>" of that connection (systemd.exec(5)).
inline constexpr const char* kJournalStreamVariable = "JOURNAL_STREAM";

// $ZOV_PRODUCT_PAGE_URL when set and not empty, else the default page.
std::string productPageURL();
// True when descriptor `fd` is the journal connection `journalStream` (the value of
// $JOURNAL_STREAM, or null) names: the same device and inode. A descriptor redirected since the
// service manager connected it is not.
[[nodiscard]] bool isJournalStream(int fd, const char* journalStream);
// The folder holding the tray image "statusbar.svg": beside the program in a build tree,
// ../share/ZovMediaServerApp in an installed one; empty when neither has it.
std::string iconFolder();

}  // namespace zovapp
