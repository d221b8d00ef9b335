// Settings from the environment and the program's own location.
#include "app/ZovMediaServerApp/AppSettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zovapp {

std::string productPageURL() {
    const char* value = std::getenv(kProductPageVariable);
    return (value != nullptr && *value != '\0') ? value : kDefaultProductPage;
}

bool isJournalStream(int fd, const char* journalStream) {
    if (journalStream == nullptr) {
        return false;
    }
    unsigned long long device = 0;
    unsigned long long inode = 0;
    int consumed = 0;
    if (std::sscanf(journalStream, "%llu:%llu%n", &device, &inode, &consumed) != 2 ||
        journalStream[consumed] != '\0') {
        return false;
    }
    struct stat status {};
    return fstat(fd, &status) == 0 && status.st_dev == device && status.st_ino == inode;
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
