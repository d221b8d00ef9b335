#pragma once
// The menu as text on the terminal (entries chosen by number, separators unnumbered), or no
// menu at all for a headless server. Both wait in poll() on standard input (terminal only) and
// on the termination-signal descriptor. Main thread only.

#include <cstdio>
#include <string>

#include "app/ZovMediaServerApp/MenuFrontend.h"
#include "app/ZovMediaServerApp/MenuStatusItem.h"

namespace zovapp {

class ConsoleFrontend final : public MenuFrontend {
public:
    // withTerminalMenu false: headless. `input` and `output` are the terminal's descriptor and
    // stream (standard input and output in the program, a pipe in tests).
    ConsoleFrontend(bool withTerminalMenu, int input = 0, FILE* output = stdout);

    [[nodiscard]] std::unique_ptr<StatusItem> newStatusItem(int length) override;
    void run(int signalFd) override;
    void quit() override { mQuit = true; }
    const char* description() const override;

    // Handles one line typed by the user.
    void choose(const std::string& line);
    void printMenu();

private:
    class Item;

    void readInput();

    bool mWithTerminalMenu;
    int mInput;
    FILE* mOutput;
    bool mInputOpen = true;
    bool mQuit = false;
    bool mStale = false;  // an entry was retitled since the menu was last printed
    std::string mPending;
    Item* mCurrent = nullptr;  // the newest status item; it unregisters itself when destroyed
};

}  // namespace zovapp
