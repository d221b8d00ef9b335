#include "core/ZOVIDemuxer.h"

#include "core/ZOVGPACMP4.h"

ZOVIDemuxer::~ZOVIDemuxer() = default;

ZOV_SI64 ZOVIDemuxer::getEditOffset(int /*trackNumber*/) {
    return 0;
}

ZOV_Result ZOVIDemuxer::setTimeShift(int /*trackNumber*/, ZOV_SI64 /*shift*/) {
    return ZOV_FAILURE;
}

ZOV_Result ZOVIDemuxer::prefetch(ZOV_SI64 /*time*/) {
    return ZOV_SUCCESS;
}

void ZOVIDemuxer::endPrefetch() {}

ZOVIDemuxer* ZOVIDemuxer::createInstance() {
    return new ZOVGPACMP4();
}
