#pragma once
// How the menu reaches the user (tray icon, terminal, or nowhere) together with the main loop
// that serves it. LinuxPlatform owns one; main thread only.

#include <memory>

#include "app/ZovMediaServerApp/AppPlatform.h"

namespace zovapp {

class MenuFrontend {
public:
    virtual ~MenuFrontend() = default;

    [[nodiscard]] virtual std::unique_ptr<StatusItem> newStatusItem(int length) = 0;
    // Serves the menu until quit() or until `signalFd` becomes readable.
    virtual void run(int signalFd) = 0;
    // Ends run() once the current menu action returns; before run(), makes it return at once.
    virtual void quit() = 0;
    // One line for the log saying how the program is reached.
    virtual const char* description() const = 0;
};

}  // namespace zovapp
