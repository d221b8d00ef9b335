#include "core/ZOVIDemuxer.h"

#include "core/ZOVGPACMP4.h"

ZOVIDemuxer::~ZOVIDemuxer() = default;

ZOVIDemuxer* ZOVIDemuxer::createInstance() {
    return new ZOVGPACMP4();
}
