#include "core/ZOVGPACMediaInfo.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <utility>

#include "core/ZOVConstants.h"

GPACAudioTrackInfo::GPACAudioTrackInfo(unsigned trackid, unsigned tracknumber,
                                       long long duration, std::string type, std::string codec,
                                       std::string language)
    : mTrackID(trackid),
      mTrackNumber(tracknumber),
      mDuration(duration),
      mType(std::move(type)),
      mCodec(std::move(codec)),
      mLanguage(std::move(language)) {}

GPACVideoTrackInfo::GPACVideoTrackInfo(unsigned trackid, unsigned tracknumber,
                                       long long duration, std::string type, std::string codec)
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
      mError(other.mError) {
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

std::string GPACMediaInfo::toJSON() const {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    auto key = [&](const char* text) { writer.Key(text); };
    auto text = [&](const std::string& value) {
        writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    };
    writer.StartObject();
    key(MEDIAINFONAME);
    text(mName);
    key(MEDIAINFOPATH);
    text(mPath);
    key(MEDIAINFODURATION);
    writer.Uint64(mDuration);
    key(MEDIAINFOSIZE);
    writer.Uint64(mSize);
    key(MEDIAINFOERROR);
    text(mError);
    key(MEDIAINFOTRACKS);
    writer.StartArray();
    for (const GPACAudioTrackInfo* info : mAudioTracks) {
        writer.StartObject();
        key(MEDIAINFOTRACKID);
        writer.Uint(info->mTrackID);
        key(MEDIAINFOTRACKNUMBER);
        writer.Uint(info->mTrackNumber);
        key(MEDIAINFOTRACKTYPE);
        text(info->mType);
        key(MEDIAINFOTRACKCODEC);
        text(info->mCodec);
        key(MEDIAINFOTRACKLANGUAGE);
        text(info->mLanguage);
        key(MEDIAINFODURATION);
        writer.Uint64(static_cast<uint64_t>(info->mDuration));
        writer.EndObject();
    }
    for (const GPACVideoTrackInfo* info : mVideoTracks) {
        writer.StartObject();
        key(MEDIAINFOTRACKID);
        writer.Uint(info->mTrackID);
        key(MEDIAINFOTRACKNUMBER);
        writer.Uint(info->mTrackNumber);
        key(MEDIAINFOTRACKTYPE);
        text(info->mType);
        key(MEDIAINFOTRACKCODEC);
        text(info->mCodec);
        key(MEDIAINFODURATION);
        writer.Uint64(static_cast<uint64_t>(info->mDuration));
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}
