#pragma once
// Conditional GET and HEAD (RFC 9110, 13.1.2 and 13.1.3): whether a client's copy, named by
// its If-None-Match or If-Modified-Since header, is still the one a reply would carry, so that
// the reply can be a 304 without a body. HTTP dates (RFC 9110, 5.6.7) are read and written
// here without the C library's locale-dependent names.
//
// Pure functions of their arguments; any thread.

#include <string>

#include "core/http/irequest.h"

namespace Network {

// What identifies the version of a reply's content (RFC 9110, 8.8).
struct Validators {
    std::string etag;             // an entity tag with its quotes, e.g. "\"3f2a\""; empty: none
    long long lastModified = -1;  // seconds since 1970; negative: none
};

// True when an If-None-Match value names etag: "*", or a list of entity tags one of which
// equals etag under the weak comparison (a "W/" prefix on either side does not matter), as
// a GET or HEAD compares them. A malformed member ends the list.
bool AnyEntityTagMatches(const std::string& ifNoneMatch, const std::string& etag);

// True when the client's copy is current: If-None-Match decides when the request has it;
// otherwise If-Modified-Since, when it is a valid date not after now and not before the
// last modification. Without validators, or without either header, false.
bool IsNotModified(const std::string& ifNoneMatch, const std::string& ifModifiedSince,
                   const Validators& validators, long long now);
// The same for a request, read from its headers at the current time; false for methods other
// than GET and HEAD, whose conditions this server does not evaluate.
bool IsNotModified(const IHttpRequest& request, const Validators& validators);

// Seconds since 1970 of an HTTP date in any of its three forms (IMF-fixdate
// "Sun, 06 Nov 1994 08:49:37 GMT", the obsolete RFC 850 and asctime forms); -1 when the
// text is none of them or names no real moment.
long long ParseHttpDate(const std::string& text);
// The IMF-fixdate of a moment, in seconds since 1970.
std::string FormatHttpDate(long long seconds);

}  // namespace Network
