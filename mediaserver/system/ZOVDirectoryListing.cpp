// ZOVDirectoryListing: one folder of the local disk, or the shared
// folders themselves, as the listing JSON.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <easylogging++.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "core/foundation/logtext.h"
#include "mediaserver/common/ZOVPathText.h"
#include "mediaserver/system/ZOVDirectoryListing.h"

namespace {

enum class EntryKind { Folder, File, Other };

// Symbolic links count as Other: only real folders and files are listed. Some file
// systems do not report the type while reading a folder; the entry is asked for it then,
// through the folder's own descriptor.
EntryKind kindOf(DIR* folder, const dirent* entry) {
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
        struct stat info {};
        if (fstatat(dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return EntryKind::Other;
        }
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
        return EntryKind::Folder;
    }
    return type == DT_REG ? EntryKind::File : EntryKind::Other;
}

// label and path as bytes from the disk: written as valid UTF-8 (ZOVPathText).
void writeEntry(rapidjson::Writer<rapidjson::StringBuffer>& writer, const std::string& name,
                const std::string& bytes, bool last) {
    const std::string label = ZOVPathText::forDisplay(name);
    const std::string path = ZOVPathText::toClient(bytes);
    writer.StartObject();
    writer.Key("label");
    writer.String(label.c_str(), static_cast<rapidjson::SizeType>(label.size()));
    writer.Key("path");
    writer.String(path.c_str(), static_cast<rapidjson::SizeType>(path.size()));
    writer.Key("last");
    writer.Bool(last);
    writer.EndObject();
}

// The listing JSON: `folders` (label, path), then `files`, each with its "last" flag.
DataBuffer writeListing(const std::vector<std::pair<std::string, std::string>>& folders,
                        const std::vector<std::pair<std::string, std::string>>& files) {
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.StartObject();
    writer.Key("status");
    writer.Int(200);
    writer.Key("data");
    writer.StartArray();
    for (const auto& entry : folders) {
        writeEntry(writer, entry.first, entry.second, false);
    }
    for (const auto& entry : files) {
        writeEntry(writer, entry.first, entry.second, true);
    }
    writer.EndArray();
    writer.EndObject();
    return DataBuffer(text.GetString(), static_cast<int>(text.GetSize()));
}

}  // namespace

// Not hidden, and the text after the last "." (the whole name without one), in lower case,
// is "mp4".
bool ZOVDirectoryListing::isListedFileName(const std::string& name) {
    if (name.empty() || name[0] == '.') {
        return false;
    }
    const size_t dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? name : name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The ISO base media family the server plays: films, iTunes-style video, QuickTime (what
    // phones and cameras record), and sound alone.
    static const char* const kExtensions[] = {"mp4", "m4v", "mov", "m4a"};
    return std::find(std::begin(kExtensions), std::end(kExtensions), extension) !=
           std::end(kExtensions);
}

DataBuffer ZOVDirectoryListing::listDirectoryContent(const std::string& path,
                                                     FileDescriptor folder) {
    return listDirectoryContent(path, std::move(folder), &readdir);
}

DataBuffer ZOVDirectoryListing::listDirectoryContent(const std::string& path,
                                                     FileDescriptor folder,
                                                     EntryReader readEntry) {
    std::vector<std::pair<std::string, std::string>> folders;
    std::vector<std::pair<std::string, std::string>> files;
    DIR* dir = fdopendir(folder.get());
    if (dir == nullptr) {
        return DataBuffer();
    }
    (void)folder.release();  // closed with dir
    // readdir tells the end of a folder from a failure only by errno.
    for (;;) {
        errno = 0;
        const dirent* entry = readEntry(dir);
        if (entry == nullptr) {
            const int error = errno;
            if (error != 0) {
                LOG(WARNING) << "The folder " << logText(path) << " could not be read to its end ("
                             << std::strerror(error) << "); it is listed as far as it was read";
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.') {
            continue;  // ".", ".." and hidden entries
        }
        switch (kindOf(dir, entry)) {
            case EntryKind::Folder:
                folders.emplace_back(name, path + "/" + name);
                break;
            case EntryKind::File:
                if (isListedFileName(name)) {
                    files.emplace_back(name, path + "/" + name);
                }
                break;
            case EntryKind::Other:
                break;
        }
    }
    closedir(dir);
    return writeListing(folders, files);
}

DataBuffer ZOVDirectoryListing::listFolders(const std::vector<std::string>& folders) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& folder : folders) {
        entries.emplace_back(folder, folder);
    }
    return writeListing(entries, {});
}
