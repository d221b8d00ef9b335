// Settings from the environment and the program's own location.
#include "app/ZovMediaServerApp/AppSettings.h"

#include <unistd.h>

#include <cstdlib>

namespace zovapp {

std::string productPageURL() {
    const char* value = std::getenv(kProductPageVariable);
    return (value != nullptr && *value != '\0') ? value : kDefaultProductPage;
}

std::optional<long long> cacheMaxAgeSeconds() {
    const char* value = std::getenv(kCacheMaxAgeVariable);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    const long long kYear = 365LL * 24 * 3600;
    long long seconds = 0;
    for (const char* c = value; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || seconds > kYear) {
            return -1;
        }
        seconds = seconds * 10 + (*c - '0');
    }
    return seconds <= kYear ? seconds : -1;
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
