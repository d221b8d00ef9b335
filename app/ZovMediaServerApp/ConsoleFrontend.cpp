// Text menu and headless loop.
#include "app/ZovMediaServerApp/ConsoleFrontend.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zovapp {

class ConsoleFrontend::Item final : public MenuStatusItem {
public:
    Item(ConsoleFrontend& owner, int length) : MenuStatusItem(length), mOwner(owner) {
        mOwner.mCurrent = this;
    }
    ~Item() override {
        if (mOwner.mCurrent == this) {
            mOwner.mCurrent = nullptr;
        }
    }

protected:
    void menuChanged() override {
        if (mOwner.mCurrent == this) {
            mOwner.printMenu();
        }
    }
    // A choice prints the menu again after its action; a title changed outside a choice
    // (at launch) is shown when the loop starts.
    void entryRetitled(int /*index*/) override {
        if (mOwner.mCurrent == this) {
            mOwner.mStale = true;
        }
    }

private:
    ConsoleFrontend& mOwner;
};

ConsoleFrontend::ConsoleFrontend(bool withTerminalMenu, int input, FILE* output)
    : mWithTerminalMenu(withTerminalMenu), mInput(input), mOutput(output) {}

std::unique_ptr<StatusItem> ConsoleFrontend::newStatusItem(int length) {
    return std::make_unique<Item>(*this, length);
}

const char* ConsoleFrontend::description() const {
    return mWithTerminalMenu ? "menu on the terminal; Ctrl-C ends the server"
                             : "no menu (headless); serving until SIGINT or SIGTERM";
}

void ConsoleFrontend::printMenu() {
    mStale = false;
    if (!mWithTerminalMenu || mCurrent == nullptr) {
        return;
    }
    const Menu& menu = mCurrent->menu();
    std::fprintf(mOutput, "\n%s\n", menu.title.c_str());
    int number = 0;
    for (const MenuEntry& entry : menu.entries) {
        if (entry.separator) {
            std::fprintf(mOutput, "     ----\n");
        } else {
            std::fprintf(mOutput, "  %d  %s\n", ++number, entry.title.c_str());
        }
    }
    std::fprintf(mOutput, "choose a number: ");
    std::fflush(mOutput);
}

void ConsoleFrontend::choose(const std::string& line) {
    if (mCurrent == nullptr) {
        return;
    }
    char* end = nullptr;
    const long wanted = std::strtol(line.c_str(), &end, 10);
    const bool onlyNumber = end != line.c_str() && (*end == '\0' || *end == '\r' || *end == ' ');
    // Copy the action: it may retitle entries of the menu it came from.
    std::function<void()> action;
    long number = 0;
    for (const MenuEntry& entry : mCurrent->menu().entries) {
        if (!entry.separator && ++number == wanted && onlyNumber) {
            action = entry.action;
        }
    }
    if (action) {
        action();
    } else if (!line.empty()) {
        std::fprintf(mOutput, "no entry \"%s\"\n", line.c_str());
    }
    if (!mQuit) {
        printMenu();
    }
}

void ConsoleFrontend::readInput() {
    char buffer[256];
    const ssize_t count = read(mInput, buffer, sizeof buffer);
    if (count < 0) {
        if (errno == EINTR || errno == EAGAIN) {
            return;
        }
    }
    if (count <= 0) {
        // The terminal is gone (Ctrl-D); the server goes on until it is signalled.
        mInputOpen = false;
        std::fprintf(mOutput, "\nmenu closed; SIGINT or SIGTERM ends the server\n");
        std::fflush(mOutput);
        return;
    }
    mPending.append(buffer, static_cast<size_t>(count));
    size_t newline;
    while (!mQuit && (newline = mPending.find('\n')) != std::string::npos) {
        const std::string line = mPending.substr(0, newline);
        mPending.erase(0, newline + 1);
        choose(line);
    }
}

void ConsoleFrontend::run(int signalFd) {
    if (mStale && !mQuit) {
        printMenu();
    }
    while (!mQuit) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {mInput, POLLIN, 0}};
        const nfds_t count = (mWithTerminalMenu && mInputOpen) ? 2 : 1;
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        if (count == 2 && fds[1].revents != 0) {
            readInput();
        }
    }
}

}  // namespace zovapp
