// Tray icon with a GTK menu; entry actions run on the GTK main loop.
#include "app/ZovMediaServerApp/TrayFrontend.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <utility>
#include <vector>

#include "app/ZovMediaServerApp/MenuStatusItem.h"

namespace zovapp {
namespace {

class TrayItem final : public MenuStatusItem {
public:
    TrayItem(int length, const std::string& iconFolder) : MenuStatusItem(length) {
        mIndicator = app_indicator_new("ZovMediaServerApp", "video-display",
                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!iconFolder.empty()) {
            app_indicator_set_icon_theme_path(mIndicator, iconFolder.c_str());
        }
    }
    ~TrayItem() override {
        if (mMenu != nullptr) {
            gtk_widget_destroy(mMenu);
        }
        g_object_unref(mIndicator);
    }

    void setImage(const std::string& resourceName, bool isTemplate) override {
        MenuStatusItem::setImage(resourceName, isTemplate);
        app_indicator_set_icon_full(mIndicator, resourceName.c_str(), "glimmerdeck");
    }

protected:
    void menuChanged() override {
        if (mMenu != nullptr) {
            gtk_widget_destroy(mMenu);
        }
        mMenu = gtk_menu_new();
        gtk_widget_set_size_request(mMenu, menu().minimumWidth, -1);
        mWidgets.clear();
        for (const MenuEntry& entry : menu().entries) {
            GtkWidget* widget = entry.separator ? gtk_separator_menu_item_new()
                                                : gtk_menu_item_new_with_label(entry.title.c_str());
            if (!entry.separator) {
                g_signal_connect(widget, "activate",
                                 reinterpret_cast<GCallback>(&TrayItem::onActivate), this);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(mMenu), widget);
            mWidgets.push_back(widget);
        }
        gtk_widget_show_all(mMenu);
        app_indicator_set_title(mIndicator, menu().title.c_str());
        app_indicator_set_menu(mIndicator, GTK_MENU(mMenu));
        app_indicator_set_status(mIndicator, APP_INDICATOR_STATUS_ACTIVE);
    }

    void entryRetitled(int index) override {
        gtk_menu_item_set_label(GTK_MENU_ITEM(mWidgets[index]),
                                menu().entries[index].title.c_str());
    }

private:
    static void onActivate(GtkMenuItem* widget, gpointer data) {
        auto* self = static_cast<TrayItem*>(data);
        for (size_t i = 0; i < self->mWidgets.size(); ++i) {
            if (self->mWidgets[i] == GTK_WIDGET(widget)) {
                // Copy: the action may retitle entries of this very menu.
                const std::function<void()> action = self->menu().entries[i].action;
                if (action) {
                    action();
                }
                return;
            }
        }
    }

    AppIndicator* mIndicator = nullptr;
    GtkWidget* mMenu = nullptr;
    std::vector<GtkWidget*> mWidgets;
};

// `data` is the source id, cleared because the source ends here.
gboolean onSignal(gint /*fd*/, GIOCondition /*condition*/, gpointer data) {
    *static_cast<guint*>(data) = 0;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

bool TrayFrontend::openDisplay() {
    if (g_getenv("DISPLAY") == nullptr && g_getenv("WAYLAND_DISPLAY") == nullptr) {
        return false;
    }
    return gtk_init_check(nullptr, nullptr);
}

TrayFrontend::TrayFrontend(std::string iconFolder) : mIconFolder(std::move(iconFolder)) {}

std::unique_ptr<StatusItem> TrayFrontend::newStatusItem(int length) {
    return std::make_unique<TrayItem>(length, mIconFolder);
}

void TrayFrontend::run(int signalFd) {
    if (mQuit) {
        return;
    }
    guint source = 0;
    if (signalFd >= 0) {
        source = g_unix_fd_add(signalFd, G_IO_IN, onSignal, &source);
    }
    mRunning = true;
    gtk_main();
    mRunning = false;
    if (source != 0) {
        g_source_remove(source);
    }
}

void TrayFrontend::quit() {
    mQuit = true;
    if (mRunning) {
        gtk_main_quit();
    }
}

}  // namespace zovapp
