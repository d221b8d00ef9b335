#include "mediaserver/shares/ZOVSharedFolders.h"

#include <easylogging++.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/http/log_text.h"

namespace {

// Request bodies hold at most 10240 bytes; a path longer than a file system's is cut.
constexpr size_t kLoggedPathLimit = 4096;

// The canonical absolute path of `path` (every symbolic link, "." and ".." followed), or
// false with errno set.
bool resolve(const std::string& path, std::string& resolved) {
    if (path.empty() || path.find('\0') != std::string::npos) {
        errno = ENOENT;
        return false;
    }
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    if (!real) {
        return false;
    }
    resolved = real.get();
    return true;
}

// `folder` as shown to clients: absolute and free of "." and "..", with repeated and
// trailing slashes dropped; "" when it is not such a path.
std::string cleanAbsolute(const std::string& folder) {
    if (folder.empty() || folder[0] != '/') {
        return std::string();
    }
    std::string shown;
    size_t at = 0;
    while (at < folder.size()) {
        const size_t start = folder.find_first_not_of('/', at);
        if (start == std::string::npos) {
            break;
        }
        size_t end = folder.find('/', start);
        if (end == std::string::npos) {
            end = folder.size();
        }
        const std::string element = folder.substr(start, end - start);
        if (element == "." || element == "..") {
            return std::string();
        }
        shown += "/" + element;
        at = end;
    }
    return shown.empty() ? "/" : shown;
}

}  // namespace

std::vector<std::string> ZOVSharedFolders::defaults() {
    return {"/home", "/media"};
}

ZOVSharedFolders::ZOVSharedFolders(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        std::string resolved;
        struct stat info {};
        if (!resolve(folder, resolved) || stat(resolved.c_str(), &info) != 0) {
            LOG(WARNING) << "Shared folder " << Network::LogText(folder)
                         << " skipped: " << std::strerror(errno);
            mSkipped.push_back(folder);
            continue;
        }
        if (!S_ISDIR(info.st_mode)) {
            LOG(WARNING) << "Shared folder " << Network::LogText(folder)
                         << " skipped: not a folder";
            mSkipped.push_back(folder);
            continue;
        }
        if (std::find(mResolved.begin(), mResolved.end(), resolved) != mResolved.end()) {
            LOG(WARNING) << "Shared folder " << Network::LogText(folder)
                         << " skipped: shared already";
            mSkipped.push_back(folder);
            continue;
        }
        const std::string clean = cleanAbsolute(folder);
        mShown.push_back(clean.empty() ? resolved : clean);
        mResolved.push_back(resolved);
    }
}

bool ZOVSharedFolders::contains(const std::string& path) const {
    for (const std::string& folder : mResolved) {
        // "/srv/film" holds "/srv/film" and "/srv/film/x", not "/srv/films".
        if (folder == "/" || (path.compare(0, folder.size(), folder) == 0 &&
                              (path.size() == folder.size() || path[folder.size()] == '/'))) {
            return true;
        }
    }
    return false;
}

bool ZOVSharedFolders::resolveInside(const std::string& requested, std::string& resolved) const {
    std::string real;
    if (!resolve(requested, real)) {
        return false;  // missing: answered as such, nothing to report
    }
    if (!contains(real)) {
        LOG(WARNING) << "Refused the path " << Network::LogText(requested, kLoggedPathLimit)
                     << ": outside the shared folders";
        return false;
    }
    resolved = real;
    return true;
}
