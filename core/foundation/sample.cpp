#include "core/foundation/sample.h"

#include <cstdlib>
#include <cstring>

namespace {
// How many bytes of mSpecific belong to each stream kind.
size_t specificBytesFor(int32_t kind) {
    switch (kind) {
        case 1: return 24;    // video
        case 2: return 528;   // audio
        case 3: return 12;    // text
        case 5: return 12;    // closed captions
        case 6: return 512;   // WebVTT
        case 7: return 512;   // subtitle
        case 8: return 16;
        default: return 0;    // data and unknown kinds
    }
}
}  // namespace

_StreamFormat::_StreamFormat()
    : mTag(-1), mKind(0), mParams{}, mFlag(0), mPrivateData(nullptr), mPrivateDataSize(0),
      mSpecific{} {}

_StreamFormat::_StreamFormat(const _StreamFormat& other) : _StreamFormat() { *this = other; }

_StreamFormat& _StreamFormat::operator=(const _StreamFormat& other) {
    if (this == &other) {
        return *this;
    }
    mTag = other.mTag;
    mKind = other.mKind;
    std::memcpy(mParams, other.mParams, sizeof(mParams));
    mFlag = other.mFlag;
    setPrivateData(other.mPrivateData, other.mPrivateDataSize);
    std::memcpy(mSpecific, other.mSpecific, specificBytesFor(other.mKind));
    return *this;
}

_StreamFormat::~_StreamFormat() { std::free(mPrivateData); }

void _StreamFormat::setPrivateData(const char* src, int length) {
    std::free(mPrivateData);
    mPrivateData = nullptr;
    mPrivateDataSize = 0;
    if (src == nullptr || length <= 0) {
        return;
    }
    mPrivateData = static_cast<char*>(std::malloc(static_cast<size_t>(length)));
    if (mPrivateData == nullptr) {
        return;
    }
    std::memcpy(mPrivateData, src, static_cast<size_t>(length));
    mPrivateDataSize = length;
}

Sample::Sample() { mFormat.mTag = 0; }

Sample::Sample(const Sample& other) : Sample() { *this = other; }

Sample& Sample::operator=(const Sample& other) {
    if (this == &other) {
        return *this;
    }
    mType = other.mType;
    mFormat = other.mFormat;
    mDataBuffer = other.mDataBuffer;
    mDts = other.mDts;
    mPts = other.mPts;
    mCts = other.mCts;
    mKey = other.mKey;
    mAttributes = other.mAttributes;
    return *this;
}

const VariantValue& Sample::attribute(const char* name) const {
    const Dictionary& attributes = mAttributes;
    return attributes.value(name);
}

void Sample::setAttribute(const char* name, const VariantValue& value) {
    mAttributes.set(name, value);
}

Sample::~Sample() = default;
