// The status-bar program's behaviour; the platform layer does the drawing and the system calls.
#include "app/ZovMediaServerApp/AppDelegate.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>

uint32_t assertionID = 0;

namespace zovapp {
namespace {

// The one server of the process: created on the first launch event, never stopped or deleted.
HostedServer* zovMediaServer = nullptr;

const char* const kMenuTitle = "glimmerdeck";
const char* const kStopPreventing = "stop preventing systemsleep";
const char* const kStartPreventing = "start preventing systemsleep";
const char* const kAssertionName = "ZovMediaServer prevent system sleep";
constexpr int kStatusItemLength = 30;
constexpr int kMenuMinimumWidth = 200;

}  // namespace

AppDelegate::AppDelegate(AppPlatform& platform, ServerFactory serverFactory,
                         std::string productPageURL)
    : mPlatform(platform),
      mServerFactory(std::move(serverFactory)),
      mProductPageURL(std::move(productPageURL)) {}

void AppDelegate::applicationDidFinishLaunching() {
    addIcon();
    addItem();
    preventSystemSleep();
    // A client that drops its connection while the server writes must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (zovMediaServer == nullptr) {
        zovMediaServer = mServerFactory();
        zovMediaServer->start();
        const ServingReport report = zovMediaServer->report();
        mPlatform.announce(servingLine(report));
        if (report.shares.empty() || (report.httpError != 0 && report.discoveryError != 0)) {
            // Nothing to offer anyone: say so with the exit status instead of idling.
            mExitStatus = 1;
            mPlatform.terminate();
        }
    }
}

namespace {

std::string portProblem(const char* what, unsigned short port, int error) {
    std::string line = what;
    line += " could not start: port " + std::to_string(port);
    if (error == EADDRINUSE) {
        return line + " is in use";
    }
    return line + ": " + std::strerror(error);
}

}  // namespace

std::string AppDelegate::servingLine(const ServingReport& report) {
    std::string line = "ZovMediaServer: ";
    if (report.shares.empty()) {
        line += "not serving: no shared folder exists (";
        for (size_t i = 0; i < report.skippedShares.size(); ++i) {
            line += (i == 0 ? "" : ", ") + report.skippedShares[i];
        }
        return line + ")";
    }
    if (report.httpError == 0) {
        const std::string port = ":" + std::to_string(report.httpPort);
        line += "serving";
        for (const std::string& address : report.addresses) {
            line += " http://" + address + port + "/";
        }
        line += " http://127.0.0.1" + port + "/";
        const std::string host = report.addresses.empty() ? "127.0.0.1" : report.addresses[0];
        line += ", web page http://" + host + port + "/web/";
    } else {
        line += portProblem("HTTP", report.httpPort, report.httpError);
    }
    if (report.discoveryError == 0) {
        line += "; discovery on UDP port " + std::to_string(report.discoveryPort);
    } else {
        line += "; " + portProblem("discovery", report.discoveryPort, report.discoveryError);
    }
    line += "; sharing";
    for (size_t i = 0; i < report.shares.size(); ++i) {
        line += (i == 0 ? " " : ", ") + report.shares[i];
    }
    return line;
}

void AppDelegate::addIcon() {
    mItem = mPlatform.newStatusItem(kStatusItemLength);
    mItem->setImage("statusbar", true);
    mItem->setHighlightMode(true);
}

void AppDelegate::addItem() {
    Menu menu;
    menu.title = kMenuTitle;
    menu.minimumWidth = kMenuMinimumWidth;
    menu.entries.push_back({kStopPreventing, [this] { SystemSleep(); }});
    menu.entries.push_back({"update", [this] { about(); }});
    menu.entries.push_back(MenuEntry::makeSeparator());
    menu.entries.push_back({"exit", [this] { exit(); }});
    mItem->setMenu(std::move(menu));
}

void AppDelegate::start() {
    mPlatform.log("Zov Start");
}

void AppDelegate::stop() {
    mPlatform.log("Zov Stop");
}

void AppDelegate::about() {
    mPlatform.log("Zov about");
    mPlatform.openURL(mProductPageURL);
}

void AppDelegate::exit() {
    mPlatform.log("Zov Exit");
    mPlatform.terminate();
}

bool AppDelegate::takeAssertion() {
    return mPlatform.takeDisplayAssertion(kAssertionName, assertionID);
}

void AppDelegate::preventSystemSleep() {
    // The menu is built reading "stop preventing"; when the assertion cannot be taken it
    // must not claim that sleep is prevented, and its first choice then tries again.
    if (!takeAssertion()) {
        retitle(kStopPreventing, kStartPreventing);
    }
}

void AppDelegate::preventSystemSleep1() {
    if (takeAssertion()) {
        retitle(kStartPreventing, kStopPreventing);
    }
}

void AppDelegate::resetSystemSleep() {
    if (mPlatform.releaseDisplayAssertion(assertionID)) {
        assertionID = 0;
        retitle(kStopPreventing, kStartPreventing);
    }
}

void AppDelegate::SystemSleep() {
    if (assertionID != 0) {
        resetSystemSleep();
    } else {
        preventSystemSleep1();
    }
}

void AppDelegate::retitle(const std::string& title, const std::string& newTitle) {
    if (mItem == nullptr) {
        return;
    }
    const int index = mItem->indexOfEntry(title);
    if (index >= 0) {
        mItem->setEntryTitle(index, newTitle);
    }
}

void resetAppStateForTesting() {
    zovMediaServer = nullptr;
    assertionID = 0;
}

}  // namespace zovapp
