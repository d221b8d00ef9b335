#pragma once
// The folders the server offers to its clients. Folder listings, the page's file details and
// channels are made only of paths that resolve ("..", symbolic links and repeated slashes
// followed) inside one of them, so a client can neither list nor stream anything else of the
// disk. Each shared folder is held open from the start, and what a path names is opened below
// that descriptor (core/foundation/beneath.h): a folder swapped for a link to elsewhere between
// the check and the open leads nowhere, and every open, a channel's second one included, is
// checked again.
//
// Built once from the settings and never changed afterwards: the server hands one to each
// service through a shared pointer, and any thread may use it.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/foundation/beneath.h"
#include "core/foundation/filedescriptor.h"

// What a path check opened.
struct ZOVOpenedPath {
    FileDescriptor descriptor;  // the file or folder itself, read-only, O_NONBLOCK
    std::string resolved;       // where it was found: absolute, no link, "." or ".." in it
    struct stat facts {};       // of the descriptor
};

class ZOVSharedFolders {
public:
    enum class Kind { File, Folder };

    // The user folders and the mounted volumes of a Linux host: /home and /media.
    static std::vector<std::string> defaults();

    // Resolves and opens each folder. One that does not exist, is not a folder or cannot be
    // opened is skipped with one log line; so is one whose resolved path is already shared.
    // `method` is how paths are opened below the folders (tests choose the walk).
    explicit ZOVSharedFolders(const std::vector<std::string>& folders,
                              BeneathMethod method = BeneathMethod::Automatic);

    // The shared folders as clients see them (the listing of "" names these), in the order
    // given: an absolute folder as it was given, without repeated or trailing slashes; any
    // other (relative, or with "." or ".." in it) by its resolved path.
    [[nodiscard]] const std::vector<std::string>& shown() const { return mShown; }
    // The folders given that were skipped, as given.
    [[nodiscard]] const std::vector<std::string>& skipped() const { return mSkipped; }
    [[nodiscard]] bool empty() const { return mShown.empty(); }

    // True, with the file or folder opened in `opened`, when `requested` resolves inside a
    // shared folder and is a regular file (Kind::File) or a folder (Kind::Folder). It is
    // opened below the share's own descriptor without waiting (a pipe never holds the caller)
    // and checked through that descriptor. False when it does not exist or cannot be opened,
    // and when it is refused: outside every shared folder, of another kind (a pipe, a device,
    // a folder for a file), or led out of its share while it was opened; each refusal leaves
    // one WARNING line ("Refused the path ..."), at most a few a second. Callers answer all
    // of these like a missing file or folder.
    [[nodiscard]] bool openInside(const std::string& requested, Kind kind,
                                  ZOVOpenedPath& opened) const;

    // True when the resolved path `path` is a shared folder or lies below one.
    [[nodiscard]] bool contains(const std::string& path) const;

private:
    // The index of the shared folder that holds the resolved path (the deepest when shares
    // nest), or -1.
    [[nodiscard]] int shareOf(const std::string& path) const;

    std::vector<std::string> mShown;
    std::vector<std::string> mResolved;         // the resolved path of each shown folder
    std::vector<FileDescriptor> mDescriptors;   // each shown folder, open
    std::vector<std::string> mSkipped;
    BeneathMethod mMethod;
};
