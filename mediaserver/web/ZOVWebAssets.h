#pragma once
// The web page and its assets, compiled into the library at build time from web/ by
// cmake/EmbedWebAssets.cmake, the text ones also gzip-compressed. The table and the bytes are
// constant, live as long as the program and may be read from any thread.

#include <cstddef>
#include <string>

struct ZOVWebAsset {
    const char* name;          // served at /web/<name>; "" for the page itself (/web, /web/)
    const char* contentType;   // value of "Content-Type"
    const char* cacheControl;  // a year for fingerprinted names, revalidation otherwise
    const char* etag;          // strong validator with its quotes, from the content's SHA-256
    const unsigned char* data;
    size_t size;
    // The same bytes gzip-compressed, with their own strong validator; null when the asset is
    // sent as it is only.
    const unsigned char* gzipData;
    size_t gzipSize;
    const char* gzipEtag;
};

extern const ZOVWebAsset gWebAssets[];
extern const size_t gWebAssetCount;
// The moment the build embedded the assets, as an HTTP date and in seconds since 1970.
extern const char gWebAssetsLastModified[];
extern const long long gWebAssetsLastModifiedEpoch;

// The asset served under `name` (exact, case-sensitive), or null.
const ZOVWebAsset* findWebAsset(const std::string& name);
