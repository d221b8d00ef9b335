#pragma once
// The playback URI list a client gets for a file: one entry per protocol ("hls").

#include <string>
#include <vector>

#include "core/foundation/databuffer.h"

class ZOVPlaylist {
public:
    ZOVPlaylist(const std::string& protocol, const std::string& uri)
        : mProtocol(protocol), mUri(uri) {}

    const std::string& protocol() const { return mProtocol; }
    const std::string& uri() const { return mUri; }

private:
    std::string mProtocol;
    std::string mUri;
};

class ZOVPlaylists {
public:
    void push(const ZOVPlaylist& entry) { mEntries.push_back(entry); }
    // {"data":[{"protocol":…,"uri":…},…]} without white space; empty when there is no entry.
    DataBuffer toJSON() const;

private:
    std::vector<ZOVPlaylist> mEntries;
};
