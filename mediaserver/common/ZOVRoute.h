#pragma once
// ZOVRoute: a request's path parsed once, by the server's dispatch, into what each layer
// reads: the service its first element names, the operation its second names, and for the
// VOD layer the channel (the third element) and what is asked of it: the playlist, or a
// segment by the index its name starts with; and the content type of what it answers. Each
// layer is handed the route and reads its own field; nobody splits the path again. A value;
// any thread.

#include <string>
#include <vector>

#include "mediaserver/common/ZOVMediaServerType.h"

// What a VOD request asks of its channel.
struct ZOVVODTarget {
    enum class Kind { Other, Playlist, Segment, Init };
    // The third path element; empty when the path has fewer than three.
    std::string channel;
    // The fourth of a path of five elements (/media/vod/<id>/<rendition>/<name>): the
    // rendition of a multivariant channel; empty for the channel's own playlist.
    std::string rendition;
    // A path holding ".m3u8" anywhere asks for a playlist; else one whose name is
    // "init.mp4" for a rendition's init segment; else one holding ".ts", or named "*.m4s",
    // for a segment; else for nothing a channel serves.
    Kind kind = Kind::Other;
    // A segment's name: the text after the path's last "/".
    std::string name;
    // The decimal number the name starts with (after leading white space and a sign, base 10,
    // as strtol reads it); indexValid is false when the name starts with none, or with one a
    // long cannot hold.
    long index = 0;
    bool indexValid = false;
};

struct ZOVRoute {
    // The path's elements: every maximal run of characters other than "/".
    std::vector<std::string> elements;
    // What the first element names (ZOV_SERVICE_UNKNOWN without one, or for any other word).
    ZOVServiceType service = ZOV_SERVICE_UNKNOWN;
    // What the second element names (ZOV_SERVICE_UNKNOWN without one, or for any other word).
    ZOVServiceType operation = ZOV_SERVICE_UNKNOWN;
    ZOVVODTarget vod;
    // What a successful answer to the route is (its Content-Type): JSON for the system
    // service's and the media service's operations, a playlist or a transport-stream segment
    // for the VOD layer; empty where the answer names its own (web assets) or has none.
    std::string contentType;

    static ZOVRoute parse(const std::string& path);
};
