#pragma once
// The path helpers of request dispatch: split a path into its elements, name the service or
// operation an element stands for, answer a request that names nothing known. Stateless; any
// thread.

#include <string>
#include <vector>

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
};
