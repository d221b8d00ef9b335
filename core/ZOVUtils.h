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
    // The folder listing JSON of path: sub-folders, then MP4 files, hidden names left out;
    // for "" the two roots /home and /media. Empty when the folder cannot be opened.
    [[nodiscard]] static DataBuffer listDirectoryContent(const std::string& path);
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
