#pragma once
// The Linux platform layer: tray icon, terminal menu or none; the display-awake assertion over
// the session bus; xdg-open for web pages; syslog. It also runs the program's main loop, which
// a termination signal ends cleanly. Made and used on the main thread only.

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "app/ZovMediaServerApp/AppPlatform.h"
#include "app/ZovMediaServerApp/MenuFrontend.h"
#include "app/ZovMediaServerApp/ScreenSaverInhibitor.h"

namespace zovapp {

// Where log lines and announcements go besides the system log.
struct LogRoutes {
    bool logToStandardError = true;  // each log line also on standard error
    bool announceToLog = true;       // each announcement also in the log
};

class LinuxPlatform final : public AppPlatform {
public:
    // Picks the tray when this build has it and a desktop session answers, else the terminal
    // menu when standard input is a terminal (shown on output), else none.
    [[nodiscard]] static std::unique_ptr<MenuFrontend> chooseFrontend(std::FILE* output = stdout);

    // Announcements go to output (the program's own standard output) and, as `routes` says,
    // to the log.
    explicit LinuxPlatform(std::unique_ptr<MenuFrontend> frontend, std::FILE* output = stdout,
                           LogRoutes routes = {});
    ~LinuxPlatform() override;

    // Calls `didFinishLaunching`, then serves the menu until "exit" or SIGINT/SIGTERM.
    void run(const std::function<void()>& didFinishLaunching);

    [[nodiscard]] std::unique_ptr<StatusItem> newStatusItem(int length) override;
    [[nodiscard]] bool takeDisplayAssertion(const std::string& name, uint32_t& id) override;
    [[nodiscard]] bool releaseDisplayAssertion(uint32_t id) override;
    void openURL(const std::string& url) override;
    void terminate() override { mFrontend->quit(); }
    void log(const std::string& line) override;
    void announce(const std::string& line) override;

private:
    std::unique_ptr<MenuFrontend> mFrontend;
    std::FILE* mOutput;
    LogRoutes mRoutes;
    ScreenSaverInhibitor mInhibitor;
};

}  // namespace zovapp
