#pragma once
// String constants shared by every unit of the library: path words, JSON keys, header values.

#define COMPANYNAME "quorlix"

#define MEDIAINFONAME "name"
#define MEDIAINFOPATH "path"
#define MEDIAINFODURATION "duration"
#define MEDIAINFOSIZE "size"
#define MEDIAINFOERROR "error"
#define MEDIAINFOTRACKS "tracks"
#define MEDIAINFOTRACKID "trackid"
#define MEDIAINFOTRACKNUMBER "tracknumber"
#define MEDIAINFOTRACKTYPE "type"
#define MEDIAINFOTRACKCODEC "codec"
#define MEDIAINFOTRACKLANGUAGE "language"

#define ZOV_NEWLINE_TAG "\n"

#define ZOV_MEDIASERVER_SYSTEM_C "system"
#define ZOV_MEDIASERVER_MEDIA_C "media"
#define ZOV_MEDIASERVER_WEB_C "web"
#define ZOV_MEDIASERVER_VOD_C "vod"
#define ZOV_MEDIASERVER_LIVE_C "live"
#define ZOV_MEDIASERVER_SYSTEM_GETDIRECTORYCONTENT_C "getDirectoryContent"
#define ZOV_MEDIASERVER_SYSTEM_GETSYSTEMINFO_C "getSystemInfo"
#define ZOV_MEDIASERVER_MEDIA_GETMEDIAINFO_C "getMediaInfo"
#define ZOV_MEDIASERVER_MEDIA_GETMEDIAINFO_PATH_C "path"
#define ZOV_MEDIASERVER_PLAYLIST_PROTOCOL_C "protocol"
#define ZOV_MEDIASERVER_PLAYLIST_URI_C "uri"
#define ZOV_HTTP_C "http://"
#define ZOV_FORWARDSLASH_C "/"
