// Menu bookkeeping shared by every front end.
#include "app/ZovMediaServerApp/MenuStatusItem.h"

#include <utility>

namespace zovapp {

void MenuStatusItem::setImage(const std::string& resourceName, bool isTemplate) {
    mImage = resourceName;
    mTemplateImage = isTemplate;
}

void MenuStatusItem::setMenu(Menu menu) {
    mMenu = std::move(menu);
    menuChanged();
}

int MenuStatusItem::indexOfEntry(const std::string& title) const {
    for (size_t i = 0; i < mMenu.entries.size(); ++i) {
        const MenuEntry& entry = mMenu.entries[i];
        if (!entry.separator && entry.title == title) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void MenuStatusItem::setEntryTitle(int index, const std::string& title) {
    if (index < 0 || static_cast<size_t>(index) >= mMenu.entries.size() ||
        mMenu.entries[index].separator) {
        return;
    }
    mMenu.entries[index].title = title;
    entryRetitled(index);
}

}  // namespace zovapp
