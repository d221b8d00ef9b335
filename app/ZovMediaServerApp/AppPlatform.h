#pragma once
// What the host program asks of the desktop: a status item with a menu, the display-awake
// assertion, opening a web page, quitting, and the system log. AppDelegate talks only to this
// interface; LinuxPlatform implements it, the tests use a fake that records calls.
// Everything here is called on the program's main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zovapp {

// One menu entry; a separator has no title and no action.
struct MenuEntry {
    std::string title;
    std::function<void()> action;
    bool separator = false;

    static MenuEntry makeSeparator() { return MenuEntry{{}, {}, true}; }
};

struct Menu {
    std::string title;
    int minimumWidth = 0;  // points
    std::vector<MenuEntry> entries;
};

// The status-bar icon and the menu attached to it. Owned by whoever asked for it; the
// platform that made it must outlive it.
class StatusItem {
public:
    virtual ~StatusItem() = default;

    virtual void setImage(const std::string& resourceName, bool isTemplate) = 0;
    virtual void setHighlightMode(bool on) = 0;
    virtual void setMenu(Menu menu) = 0;
    // Position of the first entry titled `title` in the attached menu, or -1.
    [[nodiscard]] virtual int indexOfEntry(const std::string& title) const = 0;
    virtual void setEntryTitle(int index, const std::string& title) = 0;
};

class AppPlatform {
public:
    virtual ~AppPlatform() = default;

    // A new status item of fixed length (points), empty until image and menu are set.
    [[nodiscard]] virtual std::unique_ptr<StatusItem> newStatusItem(int length) = 0;
    // Takes a named assertion that keeps the display awake; on success stores its
    // identifier (never 0) in `id` and returns true, otherwise leaves `id` alone.
    [[nodiscard]] virtual bool takeDisplayAssertion(const std::string& name, uint32_t& id) = 0;
    [[nodiscard]] virtual bool releaseDisplayAssertion(uint32_t id) = 0;
    // Opens a web address with the desktop's default application; fire and forget.
    virtual void openURL(const std::string& url) = 0;
    // Ends the main loop once the current menu action returns.
    virtual void terminate() = 0;
    virtual void log(const std::string& line) = 0;
    // Tells the person who started the program something they need at once (where the
    // server can be reached): on the terminal, and in the log.
    virtual void announce(const std::string& line) = 0;
};

}  // namespace zovapp
