#pragma once
// The menu behind a tray icon (libayatana-appindicator3 on GTK 3), served by the GTK main
// loop. Built only when the library was found. Main thread only.

#include <string>

#include "app/ZovMediaServerApp/MenuFrontend.h"

namespace zovapp {

class TrayFrontend final : public MenuFrontend {
public:
    // True when GTK could open the desktop session's display.
    [[nodiscard]] static bool openDisplay();

    // `iconFolder`: where the "statusbar" image is found; empty for the icon theme only.
    explicit TrayFrontend(std::string iconFolder);

    [[nodiscard]] std::unique_ptr<StatusItem> newStatusItem(int length) override;
    void run(int signalFd) override;
    void quit() override;
    const char* description() const override { return "menu behind the tray icon"; }

private:
    std::string mIconFolder;
    bool mQuit = false;
    bool mRunning = false;
};

}  // namespace zovapp
