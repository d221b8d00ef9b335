#include "core/http/reply.h"

#include <strings.h>

namespace Network {

std::string Reply::HeaderValue(const std::string& name) const {
    for (const auto& header : headers) {
        if (strcasecmp(header.first.c_str(), name.c_str()) == 0) {
            return header.second;
        }
    }
    return std::string();
}

}  // namespace Network
