// Host program: runs the media server behind a tray icon, a terminal menu, or headless.
#include "app/ZovMediaServerApp/AppDelegate.h"
#include "app/ZovMediaServerApp/AppSettings.h"
#include "app/ZovMediaServerApp/LinuxPlatform.h"

int main() {
    zovapp::LinuxPlatform platform(zovapp::LinuxPlatform::chooseFrontend());
    zovapp::AppDelegate delegate(platform, zovapp::createMediaServer, zovapp::productPageURL());
    platform.run([&delegate] { delegate.applicationDidFinishLaunching(); });
    delegate.applicationWillTerminate();
    return 0;
}
