#include "core/ZOVUtils.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/ZOVConstants.h"
#include "core/ZOVMachineInfo.h"
#include "core/ZOVTimeConversion.h"

std::vector<std::string> ZOVUtils::splitUri(const std::string& path) {
    // One pass over the bytes: every maximal run of characters other than '/' is one
    // element. (A regular-expression matcher recursed once per character here, so a long
    // path exhausted the stack.)
    std::vector<std::string> segments;
    size_t start = 0;
    while (start < path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start) {
            segments.emplace_back(path, start, end - start);
        }
        start = end + 1;
    }
    return segments;
}

ZOVServiceType ZOVUtils::getServiceTypeByPath(const std::string& element) {
    static const struct {
        const char* text;
        ZOVServiceType type;
    } kElements[] = {
        {ZOV_MEDIASERVER_SYSTEM_C, ZOV_SERVICE_SYSTEM},
        {ZOV_MEDIASERVER_MEDIA_C, ZOV_SERVICE_MEDIA},
        {ZOV_MEDIASERVER_WEB_C, ZOV_SERVICE_WEB},
        {ZOV_MEDIASERVER_VOD_C, ZOV_SERVICE_MEDIA_VOD},
        {ZOV_MEDIASERVER_LIVE_C, ZOV_SERVICE_MEDIA_LIVE},
        {ZOV_MEDIASERVER_MEDIA_GETMEDIAINFO_C, ZOV_SERVICE_MEDIA_GETMEDIAINFO},
        {ZOV_MEDIASERVER_SYSTEM_GETDIRECTORYCONTENT_C, ZOV_SERVICE_SYSTEM_GETDIRECTORYCONTENT},
        {ZOV_MEDIASERVER_SYSTEM_GETSYSTEMINFO_C, ZOV_SERVICE_SYSTEM_GETSYSTEMINFO},
    };
    for (const auto& entry : kElements) {
        if (element == entry.text) {
            return entry.type;
        }
    }
    return ZOV_SERVICE_UNKNOWN;
}

uint64_t ZOVUtils::convertTime(uint64_t time, uint64_t fromScale, uint64_t toScale) {
    return ZOVTime::convertTime(time, fromScale, toScale);
}

std::string ZOVUtils::formatstring(const char* format, ...) {
    char buffer[9216];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (n < 0) {
        return std::string();
    }
    return std::string(buffer);
}

std::string ZOVUtils::getCurrentAppDirectory() {
    const char* pwd = std::getenv("PWD");
    return pwd != nullptr ? std::string(pwd) : std::string();
}

void ZOVUtils::makeNotFoundResponse(Network::IHttpRequestPtr request) {
    request->SetResponseCode(404);
}

std::vector<std::string> ZOVUtils::getIpAddress() {
    return ZOVMachineInfo(0).getIpAddress();
}
