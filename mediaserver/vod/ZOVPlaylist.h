#pragma once
// The playback URI list a client gets for a file: one entry per protocol ("hls"), with what
// a player must know beside the stream: the turn the picture needs to stand upright, and the
// tracks that do not play.

#include <string>
#include <utility>
#include <vector>

#include "core/demux/ZOVGPACMediaInfo.h"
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
    // The clockwise turn (0, 90, 180 or 270 degrees) the played picture needs to stand
    // upright; browsers do not apply the file's display matrix to streamed video.
    void setRotation(unsigned degrees) { mRotation = degrees; }
    // The tracks no rendition carries, each with why.
    void setNotPlayed(std::vector<GPACNotPlayed> tracks) { mNotPlayed = std::move(tracks); }
    // {"data":[{"protocol":…,"uri":…},…]} without white space, followed by "rotation" and
    // "notplayed" (as the media information writes it) only when there is a turn or a track
    // left out, so a plain file's answer is as it always was; empty when there is no entry.
    DataBuffer toJSON() const;

private:
    std::vector<ZOVPlaylist> mEntries;
    unsigned mRotation = 0;
    std::vector<GPACNotPlayed> mNotPlayed;
};
