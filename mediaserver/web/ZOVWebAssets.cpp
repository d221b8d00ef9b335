#include "mediaserver/web/ZOVWebAssets.h"

const ZOVWebAsset* findWebAsset(const std::string& name) {
    for (size_t i = 0; i < gWebAssetCount; ++i) {
        if (name == gWebAssets[i].name) {
            return &gWebAssets[i];
        }
    }
    return nullptr;
}
