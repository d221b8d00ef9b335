#pragma once
// Static helpers shared by the server core, the services and the demuxer.

#include <cstdint>
#include <string>
#include <vector>

#include "core/databuffer.h"
#include "core/http/irequest.h"
#include "mediaserver/ZOVMediaServerType.h"

class ZOVUtils {
public:
    // Every maximal run of characters other than "/", in order; empty segments vanish.
    static std::vector<std::string> splitUri(const std::string& path);
    // Exact, case-sensitive match against the path-element constants.
    static ZOVServiceType getServiceTypeByPath(const std::string& element);
    // Status 404 with an empty body; throws nothing of its own.
    static void makeNotFoundResponse(Network::IHttpRequestPtr request);
    // The folder listing JSON of the folder `folder` (opened as given): its sub-folders, then
    // its MP4 files, hidden names and symbolic links left out, each entry's "path" being
    // `path` + "/" + name. Empty when the folder cannot be opened.
    [[nodiscard]] static DataBuffer listDirectoryContent(const std::string& path,
                                                         const std::string& folder);
    // The listing JSON of `folders` themselves, as the listing of "" answers: each one a
    // folder entry whose label and path are the folder.
    [[nodiscard]] static DataBuffer listFolders(const std::vector<std::string>& folders);
    // Whether the listing shows a regular file of this name: not hidden, extension "mp4" in
    // any case (a name without "." counts as all extension).
    [[nodiscard]] static bool isListedFileName(const std::string& name);
    // The IPv4 addresses of the machine's interfaces, as the system information reports them.
    [[nodiscard]] static std::vector<std::string> getIpAddress();
    // ZOVTime::convertTime (core/ZOVTimeConversion.h), for the services.
    static uint64_t convertTime(uint64_t time, uint64_t fromScale, uint64_t toScale);
    // printf-style formatting; the result holds at most 9215 characters.
    static std::string formatstring(const char* format, ...)
        __attribute__((format(printf, 1, 2)));
    // The environment variable PWD, or an empty string.
    static std::string getCurrentAppDirectory();
};
