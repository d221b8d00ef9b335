#pragma once
// Reading the JSON body of a control request ({"path": "..."}), shared by the system and
// the media service. Runs on the HTTP thread that serves the request.

#include <string>

#include "core/http/irequest.h"

class ZOVRequestBody {
public:
    // Bodies longer than this are treated as empty text.
    static constexpr size_t kMaxBodySize = 10240;

    // The string value of the member "path" of the body, read without consuming it. False
    // when the body is too long, is not JSON, is not an object, or has no string "path".
    // Failures of the request object are thrown as they come.
    [[nodiscard]] static bool readPath(const Network::IHttpRequestPtr& request, std::string& path);
};
