#pragma once
// A status item that keeps its image, its menu and the entries' titles as plain data. The
// terminal and headless front ends and the tests use it as is; the tray derives from it and
// mirrors changes into its widgets. Main thread only.

#include <string>

#include "app/ZovMediaServerApp/AppPlatform.h"

namespace zovapp {

class MenuStatusItem : public StatusItem {
public:
    explicit MenuStatusItem(int length) : mLength(length) {}

    void setImage(const std::string& resourceName, bool isTemplate) override;
    void setHighlightMode(bool on) override { mHighlightMode = on; }
    void setMenu(Menu menu) override;
    [[nodiscard]] int indexOfEntry(const std::string& title) const override;
    void setEntryTitle(int index, const std::string& title) override;

    int length() const { return mLength; }
    const std::string& image() const { return mImage; }
    bool isTemplateImage() const { return mTemplateImage; }
    bool highlightMode() const { return mHighlightMode; }
    const Menu& menu() const { return mMenu; }

protected:
    // Called after the change is stored.
    virtual void menuChanged() {}
    virtual void entryRetitled(int /*index*/) {}

private:
    int mLength;
    std::string mImage;
    bool mTemplateImage = false;
    bool mHighlightMode = false;
    Menu mMenu;
};

}  // namespace zovapp
