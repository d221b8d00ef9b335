#pragma once
// The folder listing that getDirectoryContent answers: one folder of the local disk, or the
// shared folders themselves, as compact JSON ({"status":200,"data":[{"label","path","last"},
// …]}) of sub-folders and the media files the server plays, valid UTF-8 whatever the names on
// disk: a "path" in the form clients send back
// (ZOVPathText::toClient), a "label" as shown (each stray byte a U+FFFD). Stateless; any
// thread. Used by the system service, and by the web page's details to show only what a
// listing shows.

#include <dirent.h>

#include <string>
#include <vector>

#include "core/foundation/databuffer.h"
#include "core/foundation/filedescriptor.h"

class ZOVDirectoryListing {
public:
    // The listing of the open folder `folder` (read through that descriptor, which it then
    // owns): its sub-folders, then its media files, hidden names and symbolic links left out,
    // each entry's "path" being the bytes `path` + "/" + name. Empty when the folder cannot
    // be read; a folder that fails while it is read is logged and listed as far as it was
    // read.
    [[nodiscard]] static DataBuffer listDirectoryContent(const std::string& path,
                                                         FileDescriptor folder);
    // The same, reading the folder's entries with readEntry instead of readdir (tests).
    using EntryReader = dirent* (*)(DIR*);
    [[nodiscard]] static DataBuffer listDirectoryContent(const std::string& path,
                                                         FileDescriptor folder,
                                                         EntryReader readEntry);
    // The listing of `folders` themselves, as the listing of "" answers: each one a folder
    // entry whose label and path are the folder.
    [[nodiscard]] static DataBuffer listFolders(const std::vector<std::string>& folders);
    // Whether the listing shows a regular file of this name: not hidden, extension "mp4",
    // "m4v", "mov" or "m4a" in any case (a name without "." counts as all extension).
    [[nodiscard]] static bool isListedFileName(const std::string& name);
};
