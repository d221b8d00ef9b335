#include "core/foundation/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

constexpr int kAlwaysFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// False once the kernel said it has no openat2 (or refuses it, as some sandboxes do).
std::atomic<bool> gHaveOpenat2{true};

#ifdef SYS_openat2
int openat2Beneath(int root, const std::string& relative, int flags) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | kAlwaysFlags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const char* path = relative.empty() ? "." : relative.c_str();
    for (;;) {
        const long fd = ::syscall(SYS_openat2, root, path, &how, sizeof(how));
        if (fd >= 0 || errno != EINTR) {
            return static_cast<int>(fd);
        }
    }
}
#endif

FileDescriptor walkBeneath(int root, const std::string& relative, int flags) {
    if (relative.empty() || relative == ".") {
        // The root itself, as a descriptor of its own.
        return FileDescriptor(::openat(root, ".", flags | kAlwaysFlags));
    }
    FileDescriptor folder;  // the folder reached so far; root until the first step
    size_t at = 0;
    for (;;) {
        const size_t slash = relative.find('/', at);
        const bool last = slash == std::string::npos;
        const std::string name = relative.substr(at, last ? std::string::npos : slash - at);
        if (name.empty() || name == "." || name == "..") {
            errno = EINVAL;
            return FileDescriptor();
        }
        const int from = folder.valid() ? folder.get() : root;
        const int stepFlags =
            last ? flags | kAlwaysFlags | O_NOFOLLOW
                 : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;  // a link: ENOTDIR
        FileDescriptor next(::openat(from, name.c_str(), stepFlags));
        if (!next.valid()) {
            if (errno == ENOTDIR && !last) {
                errno = ELOOP;  // a link or a file where a folder was
            }
            return FileDescriptor();
        }
        if (last) {
            return next;
        }
        folder = std::move(next);
        at = slash + 1;
    }
}

}  // namespace

FileDescriptor openBeneath(int root, const std::string& relative, int flags,
                           BeneathMethod method) {
    if (!relative.empty() && relative[0] == '/') {
        errno = EINVAL;
        return FileDescriptor();
    }
#ifdef SYS_openat2
    if (method == BeneathMethod::Automatic && gHaveOpenat2.load(std::memory_order_relaxed)) {
        const int fd = openat2Beneath(root, relative, flags);
        if (fd >= 0) {
            return FileDescriptor(fd);
        }
        if (errno != ENOSYS && errno != EPERM) {
            return FileDescriptor();
        }
        // No openat2 here (ENOSYS), or a filter that refuses it (EPERM): walk from now on.
        gHaveOpenat2.store(false, std::memory_order_relaxed);
    }
#endif
    return walkBeneath(root, relative, flags);
}
