#include "mediaserver/vod/ZOVPlaylist.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/foundation/constants.h"

DataBuffer ZOVPlaylists::toJSON() const {
    if (mEntries.empty()) {
        return DataBuffer();
    }
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    writer.StartObject();
    writer.Key("data");
    writer.StartArray();
    for (const ZOVPlaylist& entry : mEntries) {
        writer.StartObject();
        writer.Key(ZOV_MEDIASERVER_PLAYLIST_PROTOCOL_C);
        writer.String(entry.protocol().c_str(), static_cast<rapidjson::SizeType>(entry.protocol().size()));
        writer.Key(ZOV_MEDIASERVER_PLAYLIST_URI_C);
        writer.String(entry.uri().c_str(), static_cast<rapidjson::SizeType>(entry.uri().size()));
        writer.EndObject();
    }
    writer.EndArray();
    if (mRotation != 0) {
        writer.Key("rotation");
        writer.Uint(mRotation);
    }
    if (!mNotPlayed.empty()) {
        writer.Key("notplayed");
        const std::string list = notPlayedJSON(mNotPlayed);
        writer.RawValue(list.c_str(), list.size(), rapidjson::kArrayType);
    }
    writer.EndObject();
    return DataBuffer(out.GetString(), static_cast<int>(out.GetSize()));
}
