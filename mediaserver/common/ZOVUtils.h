#pragma once
// The path helpers of request dispatch: split a path into its elements, name the service or
// operation an element stands for. Stateless; any thread.

#include <string>
#include <vector>

#include "mediaserver/common/ZOVMediaServerType.h"

class ZOVUtils {
public:
    // Every maximal run of characters other than "/", in order; empty segments vanish.
    static std::vector<std::string> splitUri(const std::string& path);
    // Exact, case-sensitive match against the path-element constants.
    static ZOVServiceType getServiceTypeByPath(const std::string& element);
};
