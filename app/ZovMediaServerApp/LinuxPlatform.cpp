// Wires the Linux services behind AppPlatform.
#include "app/ZovMediaServerApp/LinuxPlatform.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "app/ZovMediaServerApp/AppSettings.h"
#include "app/ZovMediaServerApp/ConsoleFrontend.h"
#include "app/ZovMediaServerApp/ProcessLauncher.h"
#include "app/ZovMediaServerApp/TerminationSignals.h"
#ifdef ZOV_HAVE_TRAY
#include "app/ZovMediaServerApp/TrayFrontend.h"
#endif

namespace zovapp {

std::unique_ptr<MenuFrontend> LinuxPlatform::chooseFrontend(std::FILE* output) {
#ifdef ZOV_HAVE_TRAY
    if (TrayFrontend::openDisplay()) {
        return std::make_unique<TrayFrontend>(iconFolder());
    }
#endif
    return std::make_unique<ConsoleFrontend>(isatty(STDIN_FILENO) == 1, STDIN_FILENO, output);
}

LinuxPlatform::LinuxPlatform(std::unique_ptr<MenuFrontend> frontend, std::FILE* output,
                             LogRoutes routes)
    : mFrontend(std::move(frontend)),
      mOutput(output),
      mRoutes(routes),
      mInhibitor(kApplicationName) {
    // Log lines also go to standard error, where a terminal user sees them.
    openlog(kApplicationName, LOG_PID | (mRoutes.logToStandardError ? LOG_PERROR : 0), LOG_USER);
}

LinuxPlatform::~LinuxPlatform() {
    closelog();
}

void LinuxPlatform::run(const std::function<void()>& didFinishLaunching) {
    TerminationSignals signals;
    didFinishLaunching();
    log(mFrontend->description());
    mFrontend->run(signals.fd());
}

std::unique_ptr<StatusItem> LinuxPlatform::newStatusItem(int length) {
    return mFrontend->newStatusItem(length);
}

bool LinuxPlatform::takeDisplayAssertion(const std::string& name, uint32_t& id) {
    if (!mInhibitor.inhibit(name, id)) {
        log("display stays free to sleep: " + mInhibitor.lastError());
        return false;
    }
    return true;
}

bool LinuxPlatform::releaseDisplayAssertion(uint32_t id) {
    if (!mInhibitor.uninhibit(id)) {
        log(mInhibitor.lastError());
        return false;
    }
    return true;
}

void LinuxPlatform::openURL(const std::string& url) {
    std::string error;
    if (!launchDetached({"xdg-open", url}, error)) {
        log(error);
    }
}

void LinuxPlatform::log(const std::string& line) {
    syslog(LOG_NOTICE, "%s", line.c_str());
}

void LinuxPlatform::announce(const std::string& line) {
    std::fprintf(mOutput, "%s\n", line.c_str());
    std::fflush(mOutput);
    if (mRoutes.announceToLog) {
        log(line);
    }
}

}  // namespace zovapp
