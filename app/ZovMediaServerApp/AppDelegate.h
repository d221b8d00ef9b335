#pragma once
// The host program's logic: builds the status item and its menu, keeps the display awake,
// and creates and starts the one media server of the process. The platform's main loop owns
// the delegate and calls it on the main thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "app/ZovMediaServerApp/AppPlatform.h"
#include "app/ZovMediaServerApp/HostedServer.h"

// Identifier of the held display-awake assertion; 0 when none is held.
extern uint32_t assertionID;

namespace zovapp {

class AppDelegate {
public:
    // `platform` must outlive the delegate; `productPageURL` is what "update" opens.
    AppDelegate(AppPlatform& platform, ServerFactory serverFactory, std::string productPageURL);

    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    void applicationDidFinishLaunching();
    void applicationWillTerminate() {}

    void addIcon();
    void addItem();

    void start();
    void stop();
    void about();
    void exit();

    void preventSystemSleep();
    void preventSystemSleep1();
    void resetSystemSleep();
    void SystemSleep();

    // The status item made by addIcon, or null before it.
    StatusItem* item() const { return mItem.get(); }
    // The program's exit status: 1 when the server could offer nothing (no shared folder
    // exists, or neither HTTP nor discovery started), else 0.
    int exitStatus() const { return mExitStatus; }

    // The start-up line: where the server serves and what it shares, or what could not start
    // and why.
    static std::string servingLine(const ServingReport& report);

private:
    [[nodiscard]] bool takeAssertion();
    void retitle(const std::string& title, const std::string& newTitle);

    AppPlatform& mPlatform;
    ServerFactory mServerFactory;
    std::string mProductPageURL;
    std::unique_ptr<StatusItem> mItem;
    int mExitStatus = 0;
};

// Forgets the process's server and assertion so that each test starts from a fresh launch.
void resetAppStateForTesting();

}  // namespace zovapp
