// Settings from the environment and the program's own location.
#include "app/ZovMediaServerApp/AppSettings.h"

#include <unistd.h>

#include <cstdlib>

namespace zovapp {

std::string productPageURL() {
    const char* value = std::getenv(kProductPageVariable);
    return (value != nullptr && *value != '\0') ? value : kDefaultProductPage;
}

std::string iconFolder() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return {};
    }
    std::string folder(path, static_cast<size_t>(length));
    folder.erase(folder.rfind('/'));
    for (const std::string& candidate : {folder, folder + "/../share/ZovMediaServerApp"}) {
        if (access((candidate + "/statusbar.svg").c_str(), R_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

}  // namespace zovapp
