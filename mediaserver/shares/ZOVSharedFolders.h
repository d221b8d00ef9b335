#pragma once
// The folders the server offers to its clients. Folder listings and channels are made only of
// paths that resolve ("..", symbolic links and repeated slashes followed) inside one of them,
// so a client can neither list nor stream anything else of the disk.
//
// Built once from the settings and never changed afterwards: the server hands one to each
// service through a shared pointer, and any thread may use it.

#include <string>
#include <vector>

class ZOVSharedFolders {
public:
    // The user folders and the mounted volumes of a Linux host: /home and /media.
    static std::vector<std::string> defaults();

    // Resolves each folder. One that does not exist or is not a folder is skipped with one
    // log line; so is one whose resolved path is already shared.
    explicit ZOVSharedFolders(const std::vector<std::string>& folders);

    // The shared folders as clients see them (the listing of "" names these), in the order
    // given: an absolute folder as it was given, without repeated or trailing slashes; any
    // other (relative, or with "." or ".." in it) by its resolved path.
    [[nodiscard]] const std::vector<std::string>& shown() const { return mShown; }
    // The folders given that were skipped, as given.
    [[nodiscard]] const std::vector<std::string>& skipped() const { return mSkipped; }
    [[nodiscard]] bool empty() const { return mShown.empty(); }

    // True, with the resolved path in `resolved`, when `requested` exists and resolves inside
    // a shared folder. False when it does not exist (or cannot be resolved), and when it lies
    // outside every shared folder; the latter is logged once, naming the path and "outside the
    // shared folders". Callers answer both like a missing file or folder.
    [[nodiscard]] bool resolveInside(const std::string& requested, std::string& resolved) const;

    // True when the resolved path `path` is a shared folder or lies below one.
    [[nodiscard]] bool contains(const std::string& path) const;

private:
    std::vector<std::string> mShown;
    std::vector<std::string> mResolved;  // the resolved path of each shown folder
    std::vector<std::string> mSkipped;
};
