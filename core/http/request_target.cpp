#include "core/http/request_target.h"

#include <arpa/inet.h>
#include <event2/bufferevent.h>
#include <event2/http.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstring>

namespace Network {

bool AbsoluteFormAuthority(const char* target, std::string& authority) {
    if (target == nullptr) {
        return false;
    }
    for (const char* scheme : {"http://", "https://"}) {
        const size_t length = std::strlen(scheme);
        if (strncasecmp(target, scheme, length) == 0) {
            const char* start = target + length;
            authority.assign(start, std::strcspn(start, "/?#"));
            return true;
        }
    }
    return false;
}

std::string LocalAuthority(evhttp_request* req) {
    evhttp_connection* connection = evhttp_request_get_connection(req);
    bufferevent* bev = connection == nullptr ? nullptr : evhttp_connection_get_bufferevent(connection);
    const evutil_socket_t fd = bev == nullptr ? -1 : bufferevent_getfd(bev);
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return std::string();
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
        return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
    }
    if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
    }
    return std::string();
}

}  // namespace Network
