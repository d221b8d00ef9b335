#pragma once
// GPACMediaInfo: a media file as the demuxer describes it (name, path, duration in
// milliseconds, size, error text, audio and video track entries), rendered as compact JSON.
// It owns its track entries; copies are deep. Not for concurrent use.

#include <string>
#include <vector>

class GPACAudioTrackInfo {
public:
    GPACAudioTrackInfo(unsigned trackid, unsigned tracknumber, long long duration, std::string type,
                       std::string codec, std::string language);

    unsigned mTrackID;
    unsigned mTrackNumber;
    long long mDuration;  // milliseconds
    std::string mType;
    std::string mCodec;
    std::string mLanguage;
};

class GPACVideoTrackInfo {
public:
    GPACVideoTrackInfo(unsigned trackid, unsigned tracknumber, long long duration, std::string type,
                       std::string codec);

    unsigned mTrackID;
    unsigned mTrackNumber;
    long long mDuration;  // milliseconds
    std::string mType;
    std::string mCodec;
    unsigned mRotation = 0;  // clockwise turn for display: 0, 90, 180 or 270
};

// A track a channel does not play, and why ("its AC-3 sound is not supported").
struct GPACNotPlayed {
    unsigned trackNumber = 0;
    std::string type;  // "audio", "video", "text", "data"
    std::string codec;
    std::string reason;
};

class GPACMediaInfo {
public:
    GPACMediaInfo();
    GPACMediaInfo(std::string name, std::string path, unsigned long long duration,
                  unsigned long long size, std::string error);
    GPACMediaInfo(const GPACMediaInfo& other);
    GPACMediaInfo& operator=(const GPACMediaInfo& other);
    ~GPACMediaInfo();

    // Takes ownership of info.
    void addAudioTrackInfo(GPACAudioTrackInfo* info);
    void addVideoTrackInfo(GPACVideoTrackInfo* info);

    // The tracks a channel leaves out; written as "notplayed" when there are any.
    void setNotPlayed(std::vector<GPACNotPlayed> tracks) { mNotPlayed = std::move(tracks); }
    const std::vector<GPACNotPlayed>& notPlayed() const { return mNotPlayed; }

    std::string toJSON() const;

    const std::string& name() const { return mName; }
    const std::string& path() const { return mPath; }
    unsigned long long duration() const { return mDuration; }
    unsigned long long size() const { return mSize; }
    const std::string& error() const { return mError; }
    const std::vector<GPACAudioTrackInfo*>& audioTracks() const { return mAudioTracks; }
    const std::vector<GPACVideoTrackInfo*>& videoTracks() const { return mVideoTracks; }

private:
    void copyTracksFrom(const GPACMediaInfo& other);
    void deleteTracks();

    std::string mName;
    std::string mPath;
    unsigned long long mDuration = 0;  // milliseconds
    unsigned long long mSize = 0;      // bytes
    std::string mError;
    std::vector<GPACAudioTrackInfo*> mAudioTracks;  // owned
    std::vector<GPACVideoTrackInfo*> mVideoTracks;  // owned
    std::vector<GPACNotPlayed> mNotPlayed;
};
