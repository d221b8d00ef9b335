#include "core/demux/ZOVIDemuxer.h"

#include "core/demux/ZOVGPACMP4.h"
#include "core/demux/ZOVSampleSource.h"
#include "core/foundation/datasource.h"

ZOVIDemuxer::~ZOVIDemuxer() = default;

ZOV_Result ZOVIDemuxer::openSource(std::unique_ptr<DataSource> /*source*/) {
    return open();
}

ZOV_SI64 ZOVIDemuxer::getEditOffset(int /*trackNumber*/) {
    return 0;
}

ZOV_Result ZOVIDemuxer::setTimeShift(int /*trackNumber*/, ZOV_SI64 /*shift*/) {
    return ZOV_FAILURE;
}

ZOV_Result ZOVIDemuxer::getSyncSampleTimes(int /*trackNumber*/, std::vector<ZOV_SI64>& /*times*/) {
    return ZOV_FAILURE;
}

std::shared_ptr<const ZOVSampleSource> ZOVIDemuxer::getSampleSource() {
    return nullptr;
}

ZOVIDemuxer* ZOVIDemuxer::createInstance() {
    return new ZOVGPACMP4();
}
