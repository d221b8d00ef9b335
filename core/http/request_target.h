#pragma once
// Where a request says it is going, besides its Host header: the authority of an
// absolute-form request target ("GET http://host:port/path HTTP/1.1", RFC 9112, 3.2.2), which
// a server must take instead of Host, and the local end of the connection it came in on.
// Plain functions; the thread of the request's loop.

#include <string>

struct evhttp_request;

namespace Network {

// True, with the authority ("host", "host:port", "[v6]:port"; possibly empty or malformed,
// as sent), when `target` is in absolute form: it starts with "http://" or "https://" (in any
// case). False for origin-form ("/path"), "*" and anything else.
bool AbsoluteFormAuthority(const char* target, std::string& authority);

// "address:port" ("[address]:port" for IPv6) of this server's end of the connection `req`
// came in on; "" when it cannot be told.
std::string LocalAuthority(evhttp_request* req);

}  // namespace Network
