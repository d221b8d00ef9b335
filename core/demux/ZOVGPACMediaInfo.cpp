#include "core/demux/ZOVGPACMediaInfo.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <utility>

#include "core/foundation/constants.h"

GPACAudioTrackInfo::GPACAudioTrackInfo(unsigned trackid, unsigned tracknumber, long long duration,
                                       std::string type, std::string codec, std::string language)
    : mTrackID(trackid),
      mTrackNumber(tracknumber),
      mDuration(duration),
      mType(std::move(type)),
      mCodec(std::move(codec)),
      mLanguage(std::move(language)) {}

GPACVideoTrackInfo::GPACVideoTrackInfo(unsigned trackid, unsigned tracknumber, long long duration,
                                       std::string type, std::string codec)
    : mTrackID(trackid),
      mTrackNumber(tracknumber),
      mDuration(duration),
      mType(std::move(type)),
      mCodec(std::move(codec)) {}

GPACMediaInfo::GPACMediaInfo() = default;

GPACMediaInfo::GPACMediaInfo(std::string name, std::string path, unsigned long long duration,
                             unsigned long long size, std::string error)
    : mName(std::move(name)),
      mPath(std::move(path)),
      mDuration(duration),
      mSize(size),
      mError(std::move(error)) {}

GPACMediaInfo::GPACMediaInfo(const GPACMediaInfo& other)
    : mName(other.mName),
      mPath(other.mPath),
      mDuration(other.mDuration),
      mSize(other.mSize),
      mError(other.mError),
      mNotPlayed(other.mNotPlayed) {
    copyTracksFrom(other);
}

GPACMediaInfo& GPACMediaInfo::operator=(const GPACMediaInfo& other) {
    if (this == &other) {
        return *this;
    }
    mName = other.mName;
    mPath = other.mPath;
    mDuration = other.mDuration;
    mSize = other.mSize;
    mError = other.mError;
    mNotPlayed = other.mNotPlayed;
    deleteTracks();
    copyTracksFrom(other);
    return *this;
}

GPACMediaInfo::~GPACMediaInfo() {
    deleteTracks();
}

void GPACMediaInfo::addAudioTrackInfo(GPACAudioTrackInfo* info) {
    mAudioTracks.push_back(info);
}

void GPACMediaInfo::addVideoTrackInfo(GPACVideoTrackInfo* info) {
    mVideoTracks.push_back(info);
}

void GPACMediaInfo::copyTracksFrom(const GPACMediaInfo& other) {
    mAudioTracks.reserve(other.mAudioTracks.size());
    for (const GPACAudioTrackInfo* info : other.mAudioTracks) {
        mAudioTracks.push_back(new GPACAudioTrackInfo(*info));
    }
    mVideoTracks.reserve(other.mVideoTracks.size());
    for (const GPACVideoTrackInfo* info : other.mVideoTracks) {
        mVideoTracks.push_back(new GPACVideoTrackInfo(*info));
    }
}

void GPACMediaInfo::deleteTracks() {
    for (GPACAudioTrackInfo* info : mAudioTracks) {
        delete info;
    }
    mAudioTracks.clear();
    for (GPACVideoTrackInfo* info : mVideoTracks) {
        delete info;
    }
    mVideoTracks.clear();
}

namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void writeText(JsonWriter& writer, const char* key, const std::string& value) {
    writer.Key(key);
    writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

// A video track's turn, written only when it has one.
void writeRotation(JsonWriter& writer, const GPACVideoTrackInfo& info) {
    if (info.mRotation != 0) {
        writer.Key("rotation");
        writer.Uint(info.mRotation);
    }
}
void writeRotation(JsonWriter&, const GPACAudioTrackInfo&) {}

// One track object: the members both kinds share, the language when there is one, then
// the duration (and a video track's rotation).
template <typename Info>
void writeTrack(JsonWriter& writer, const Info& info, const std::string* language) {
    writer.StartObject();
    writer.Key(MEDIAINFOTRACKID);
    writer.Uint(info.mTrackID);
    writer.Key(MEDIAINFOTRACKNUMBER);
    writer.Uint(info.mTrackNumber);
    writeText(writer, MEDIAINFOTRACKTYPE, info.mType);
    writeText(writer, MEDIAINFOTRACKCODEC, info.mCodec);
    if (language != nullptr) {
        writeText(writer, MEDIAINFOTRACKLANGUAGE, *language);
    }
    writer.Key(MEDIAINFODURATION);
    writer.Uint64(static_cast<uint64_t>(info.mDuration));
    writeRotation(writer, info);
    writer.EndObject();
}

}  // namespace

std::string GPACMediaInfo::toJSON() const {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    writeText(writer, MEDIAINFONAME, mName);
    writeText(writer, MEDIAINFOPATH, mPath);
    writer.Key(MEDIAINFODURATION);
    writer.Uint64(mDuration);
    writer.Key(MEDIAINFOSIZE);
    writer.Uint64(mSize);
    writeText(writer, MEDIAINFOERROR, mError);
    writer.Key(MEDIAINFOTRACKS);
    writer.StartArray();
    for (const GPACAudioTrackInfo* info : mAudioTracks) {
        writeTrack(writer, *info, &info->mLanguage);
    }
    for (const GPACVideoTrackInfo* info : mVideoTracks) {
        writeTrack(writer, *info, nullptr);
    }
    writer.EndArray();
    if (!mNotPlayed.empty()) {
        writer.Key("notplayed");
        writer.StartArray();
        for (const GPACNotPlayed& track : mNotPlayed) {
            writer.StartObject();
            writer.Key(MEDIAINFOTRACKNUMBER);
            writer.Uint(track.trackNumber);
            writeText(writer, MEDIAINFOTRACKTYPE, track.type);
            writeText(writer, MEDIAINFOTRACKCODEC, track.codec);
            writeText(writer, "reason", track.reason);
            writer.EndObject();
        }
        writer.EndArray();
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}
