#include "mediaserver/shares/ZOVSharedFolders.h"

#include <easylogging++.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/foundation/logtext.h"
#include "core/foundation/logthrottle.h"

namespace {

// A client repeating refused paths writes a few lines a second, not megabytes.
LogThrottle& refusals() {
    static LogThrottle throttle(100, 2);
    return throttle;
}

void logRefusal(const std::string& requested, const std::string& why) {
    uint64_t leftOut = 0;
    if (refusals().admit(leftOut)) {
        LOG(WARNING) << "Refused the path " << logText(requested) << ": " << why
                     << LogThrottle::leftOutNote(leftOut);
    }
}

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

const char* kindName(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a pipe";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    return "a file";
}

}  // namespace

std::vector<std::string> ZOVSharedFolders::defaults() {
    return {"/home", "/media"};
}

ZOVSharedFolders::ZOVSharedFolders(const std::vector<std::string>& folders, BeneathMethod method)
    : mMethod(method) {
    for (const std::string& folder : folders) {
        std::string resolved;
        FileDescriptor descriptor;
        struct stat info {};
        const char* problem = nullptr;
        if (!resolve(folder, resolved)) {
            problem = std::strerror(errno);
        } else {
            descriptor.reset(::open(resolved.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!descriptor.valid()) {
                problem = errno == ENOTDIR ? "not a folder" : std::strerror(errno);
            } else if (fstat(descriptor.get(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                problem = "not a folder";
            } else if (std::find(mResolved.begin(), mResolved.end(), resolved) !=
                       mResolved.end()) {
                problem = "shared already";
            }
        }
        if (problem != nullptr) {
            LOG(WARNING) << "Shared folder " << logText(folder) << " skipped: " << problem;
            mSkipped.push_back(folder);
            continue;
        }
        const std::string clean = cleanAbsolute(folder);
        mShown.push_back(clean.empty() ? resolved : clean);
        mResolved.push_back(resolved);
        mDescriptors.push_back(std::move(descriptor));
    }
}

int ZOVSharedFolders::shareOf(const std::string& path) const {
    int found = -1;
    for (size_t i = 0; i < mResolved.size(); ++i) {
        const std::string& folder = mResolved[i];
        // "/srv/film" holds "/srv/film" and "/srv/film/x", not "/srv/films".
        const bool holds =
            folder == "/" || (path.compare(0, folder.size(), folder) == 0 &&
                              (path.size() == folder.size() || path[folder.size()] == '/'));
        if (holds && (found < 0 || folder.size() > mResolved[found].size())) {
            found = static_cast<int>(i);
        }
    }
    return found;
}

bool ZOVSharedFolders::contains(const std::string& path) const {
    return shareOf(path) >= 0;
}

bool ZOVSharedFolders::openInside(const std::string& requested, Kind kind,
                                  ZOVOpenedPath& opened) const {
    std::string real;
    if (!resolve(requested, real)) {
        return false;  // missing: answered as such, nothing to report
    }
    const int share = shareOf(real);
    if (share < 0) {
        logRefusal(requested, "outside the shared folders");
        return false;
    }
    // The resolved path holds no link, "." or "..": opened below the share, it is the path
    // just checked, unless something on the way was swapped since, and then it cannot lead
    // out of the share.
    const std::string& folder = mResolved[share];
    std::string below = real.substr(folder.size());
    below.erase(0, below.find_first_not_of('/'));
    const int flags = kind == Kind::Folder ? O_RDONLY | O_DIRECTORY : O_RDONLY;
    FileDescriptor descriptor = openBeneath(mDescriptors[share].get(), below, flags, mMethod);
    if (!descriptor.valid()) {
        if (errno == EXDEV || errno == ELOOP || errno == EINVAL) {
            logRefusal(requested, "a link on its way leads out of the shared folder");
        } else if (errno == ENOTDIR && kind == Kind::Folder) {
            logRefusal(requested, "not a folder");
        }
        return false;  // gone, or unreadable, meanwhile: missing
    }
    struct stat facts {};
    if (fstat(descriptor.get(), &facts) != 0) {
        return false;
    }
    const bool fits = kind == Kind::Folder ? S_ISDIR(facts.st_mode) : S_ISREG(facts.st_mode);
    if (!fits) {
        const char* wanted = kind == Kind::Folder ? "not a folder (" : "not a regular file (";
        logRefusal(requested, wanted + std::string(kindName(facts.st_mode)) + ")");
        return false;
    }
    if (kind == Kind::File) {
        // Reads of a regular file never wait anyway; the flag only kept the open from it.
        (void)fcntl(descriptor.get(), F_SETFL, fcntl(descriptor.get(), F_GETFL) & ~O_NONBLOCK);
    }
    opened.descriptor = std::move(descriptor);
    opened.resolved = std::move(real);
    opened.facts = facts;
    return true;
}
