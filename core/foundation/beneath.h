#pragma once
// Opening a path below a folder held open, so that nothing met on the way (a symbolic link,
// "..", a folder swapped for a link between a check and the open) leads outside that folder.
// Plain functions; any thread.

#include <string>

#include "core/foundation/filedescriptor.h"

enum class BeneathMethod {
    // openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS where the kernel has it (Linux
    // 5.6 on), the walk otherwise.
    Automatic,
    // One component at a time, each opened with O_NOFOLLOW below the one before: a symbolic
    // link anywhere on the way is refused (ELOOP), as are "." and ".." (EINVAL).
    Walk,
};

// Opens `relative` ("a/b/c.mp4"; "" or "." for `root` itself; no leading "/") below the
// folder `root` with `flags` (O_RDONLY, O_DIRECTORY, ...), always adding O_CLOEXEC, O_NOCTTY
// and O_NONBLOCK: opening a pipe or a device never waits. With Automatic, a link that stays
// below `root` is followed and one that leads out of it fails (EXDEV, or ELOOP for /proc's
// links); with Walk every link fails. An invalid descriptor with errno set on failure.
[[nodiscard]] FileDescriptor openBeneath(int root, const std::string& relative, int flags,
                                         BeneathMethod method = BeneathMethod::Automatic);
