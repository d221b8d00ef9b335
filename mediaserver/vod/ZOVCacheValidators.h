#pragma once
// What lets browsers and caching proxies keep the VOD replies: a playlist or a segment is a
// function of the media file, its index and the build that muxed it, so a strong entity tag
// of those three names it exactly, and a request that still holds it is answered 304 at the
// cost of a stat. The file's identity is what stat reports of it: a file replaced (a new
// inode), rewritten (another size or modification time) or muxed by another build gets other
// tags.
//
// Plain values and functions of their arguments; any thread.

#include <cstdint>
#include <string>

#include "core/http/conditional_request.h"
#include "core/http/irequest.h"

// A file as stat reports it: device, inode, size, modification time to the nanosecond.
struct ZOVFileIdentity {
    bool known = false;  // false when stat failed (no such file, no permission)
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;

    // One stat of path.
    static ZOVFileIdentity of(const std::string& path);
    // One fstat of an open file.
    static ZOVFileIdentity of(int fd);

    bool operator==(const ZOVFileIdentity& other) const;
    bool operator!=(const ZOVFileIdentity& other) const { return !(*this == other); }
};

// How long caches may keep VOD replies without asking again, and the build whose bytes
// they are.
struct ZOVCachePolicy {
    // "Cache-Control: public, max-age=<seconds>"; 0 lets caches keep a reply but ask every
    // time. A replaced file is seen within this many seconds.
    long long maxAgeSeconds = 60;
    // Empty: this build's revision (MEDIASERVER_GIT_REVISION). Tests name other builds.
    std::string revision;
};

class ZOVCacheValidators {
public:
    // The validators of one part of a file's stream ("playlist", or a segment's index in
    // decimal): a strong entity tag of the file's identity, the part and the build, and the
    // file's modification time in whole seconds. None when the identity is not known.
    static Network::Validators make(const ZOVFileIdentity& file, const std::string& part,
                                    const std::string& revision);

    // Adds ETag, Last-Modified and Cache-Control to reply; when the request's If-None-Match
    // (or, without it, If-Modified-Since) says the client holds this version, also sets status
    // 304 and returns true: the caller then adds no body. Without a known identity it adds
    // nothing and returns false.
    static bool answer(const Network::IHttpRequest& request, const ZOVFileIdentity& file,
                       const std::string& part, const ZOVCachePolicy& policy,
                       Network::Reply& reply);
};
