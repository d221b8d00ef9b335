#include "core/segment/ZOVTsFraming.h"

#include <cstring>

#include "core/foundation/mediatype.h"
#include "core/isomedia/DecoderConfig.h"

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

}  // namespace

std::shared_ptr<const ZOVTsFraming> ZOVTsFraming::of(const ZOVTrackFormat& format,
                                                     std::string& whyNot) {
    const std::string track = "track " + std::to_string(format.number);
    std::shared_ptr<ZOVTsFraming> framing(new ZOVTsFraming());
    framing->mType = format.type;
    if (format.type == AudioStream && format.codec == codec::Codec::AAC) {
        isomedia::AudioSpecificConfig config;
        if (format.config.empty() ||
            isomedia::parseAudioSpecificConfig(format.config.data(), format.config.size(),
                                               config) != isomedia::IsoResult::Ok ||
            !isomedia::writeAdtsHeader(format.objectTypeIndication, config, 0,
                                       framing->mAdtsHeader)) {
            whyNot = "the AAC configuration of " + track + " gives no ADTS header";
            return nullptr;
        }
        return framing;
    }
    if (format.type == VideoStream && format.codec == codec::Codec::H264) {
        size_t size = 0;
        if (format.config.empty() ||
            isomedia::parseAvcConfig(format.config.data(), format.config.size(),
                                     framing->mAvcConfig) != isomedia::IsoResult::Ok ||
            isomedia::annexBSize(framing->mAvcConfig, nullptr, 0, true, size) !=
                isomedia::IsoResult::Ok) {
            whyNot = track + " has no H.264 configuration (avcC) that can be read";
            return nullptr;
        }
        framing->mNalLengthSize = framing->mAvcConfig.nalLengthSize;
        framing->mParameterSets.resize(size);
        isomedia::writeAnnexB(framing->mAvcConfig, nullptr, 0, true,
                              framing->mParameterSets.data());
        return framing;
    }
    whyNot = "the " + std::string(codec::codecName(format.codec)) + " of " + track +
             " is not carried in a transport stream";
    return nullptr;
}

bool ZOVTsFraming::payloadSize(const ZOVSampleRef& sample, const ZOVSampleSource& source,
                               std::vector<uint8_t>& scratch, uint64_t& size) const {
    if (mType == AudioStream) {
        size = isomedia::kAdtsHeaderSize + uint64_t{sample.size};
        return sample.size <= isomedia::kMaxAdtsFrameLength - isomedia::kAdtsHeaderSize;
    }
    const uint64_t parameterSets = sample.sync ? mParameterSets.size() : 0;
    size = parameterSets + sample.size;
    if (mNalLengthSize == sizeof(kStartCode)) {
        return true;
    }
    // Shorter lengths make each NAL unit longer by the difference: their count is in the
    // bytes alone.
    size_t annexB = 0;
    scratch.resize(sample.size);
    if (!source.readAt(sample.offset, scratch.data(), sample.size) ||
        isomedia::annexBSize(mAvcConfig, scratch.data(), sample.size, false, annexB) !=
            isomedia::IsoResult::Ok) {
        return false;
    }
    size = parameterSets + annexB;
    return true;
}

void ZOVTsPayload::set(const ZOVTsFraming& framing, const ZOVSampleRef& sample,
                       const uint8_t* bytes, uint64_t payloadSize) {
    mFraming = &framing;
    mAudio = framing.mType == AudioStream;
    mSync = sample.sync;
    mSample = bytes;
    mSize = sample.size;
    mPayloadSize = payloadSize;
    mAt = 0;
    mUnit = 0;
    mStage = Stage::Header;
    if (mAudio) {
        std::memcpy(mHeader, framing.mAdtsHeader, sizeof(mHeader));
        isomedia::setAdtsFrameSize(mHeader, mSize);
    }
}

bool ZOVTsPayload::NextSpan(AP4_Mpeg2TsSpan& span) {
    if (!mAudio) {
        return nextVideoSpan(span);
    }
    switch (mStage) {
        case Stage::Header:
            mStage = Stage::Rest;
            span = {mHeader, sizeof(mHeader)};
            return true;
        case Stage::Rest:
            mStage = Stage::Done;
            span = {mSample, mSize};
            return true;
        default:
            return false;
    }
}

// Each NAL unit behind a start code where the file has its length. A length that runs past
// the end of the sample leaves the rest as it is, so that the payload keeps the size its
// segment announced.
bool ZOVTsPayload::nextVideoSpan(AP4_Mpeg2TsSpan& span) {
    if (mStage == Stage::Header) {
        mStage = Stage::Length;
        if (mSync && !mFraming->mParameterSets.empty()) {
            span = {mFraming->mParameterSets.data(), mFraming->mParameterSets.size()};
            return true;
        }
    }
    if (mStage == Stage::Unit) {
        span = {mSample + mAt, mUnit};
        mAt += mUnit;
        mStage = Stage::Length;
        return true;
    }
    if (mStage != Stage::Length || mAt >= mSize) {
        mStage = Stage::Done;
        return false;
    }
    const unsigned lengthSize = mFraming->mNalLengthSize;
    uint64_t length = 0;
    const bool whole = mSize - mAt >= lengthSize;
    for (unsigned i = 0; whole && i < lengthSize; ++i) {
        length = (length << 8) | mSample[mAt + i];
    }
    if (!whole || length > mSize - mAt - lengthSize) {
        span = {mSample + mAt, mSize - mAt};
        mAt = mSize;
        return true;
    }
    span = {kStartCode, sizeof(kStartCode)};
    mAt += lengthSize;
    mUnit = static_cast<uint32_t>(length);
    mStage = Stage::Unit;
    return true;
}
