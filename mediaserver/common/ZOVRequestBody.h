#pragma once
// Reading the JSON body of a control request ({"path": "..."}, or the web page's
// {"paths": [...]}), shared by the services. Any thread.

#include <string>
#include <vector>

#include "core/http/irequest.h"

class ZOVRequestBody {
public:
    // Bodies longer than this are treated as empty text.
    static constexpr size_t kMaxBodySize = 10240;
    // The same for a list of paths, which may name a screenful of files.
    static constexpr size_t kMaxListBodySize = 256 * 1024;

    // The string value of the member "path" of the body, read without consuming it. False
    // when the body is too long, is not JSON, is not an object, or has no string "path".
    // Failures of the request object are thrown as they come.
    [[nodiscard]] static bool readPath(const Network::IHttpRequest& request, std::string& path);
    // The strings of the array member "paths" of the body, at most maxCount of them (the
    // rest are left out), read without consuming it. False when the body is too long, is not
    // JSON, is not an object, or has no "paths" array of strings only.
    [[nodiscard]] static bool readPathList(const Network::IHttpRequest& request,
                                           size_t maxCount, std::vector<std::string>& paths);
};
