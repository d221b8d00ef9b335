#pragma once
// Sample: one demuxed media access unit (kind, bytes, timestamps, key flag, format).
// Samples are created on the heap by the demuxer and owned by whoever receives them.
// Copies share the data bytes (DataBuffer); a Sample object is not for concurrent use.

#include <cstdint>

#include "core/foundation/databuffer.h"
#include "core/foundation/dictionary.h"
#include "core/foundation/variantvalue.h"

// A stream's format record. Copying copies the kind-specific part of mSpecific only
// (see the table in sample.cpp) and duplicates the private data.
struct _StreamFormat {
    _StreamFormat();
    _StreamFormat(const _StreamFormat& other);
    _StreamFormat& operator=(const _StreamFormat& other);
    ~_StreamFormat();

    // Frees the current private data, then keeps a private copy of length bytes of src
    // (none when src is null, length is not positive or the allocation fails).
    void setPrivateData(const char* src, int length);

    int32_t mTag;
    int32_t mKind;
    uint8_t mParams[8];
    uint8_t mFlag;
    char* mPrivateData;  // owned, C heap
    int32_t mPrivateDataSize;
    uint8_t mSpecific[528];
};

class Sample {
public:
    Sample();
    Sample(const Sample& other);
    Sample& operator=(const Sample& other);
    virtual ~Sample();

    int type() const { return mType; }
    const _StreamFormat& format() const { return mFormat; }
    const char* data() const { return mDataBuffer.data(); }
    int size() const { return mDataBuffer.size(); }
    const DataBuffer& dataBuffer() const { return mDataBuffer; }
    int64_t dts() const { return mDts; }
    int64_t pts() const { return mPts; }
    int64_t cts() const { return mCts; }
    bool isKey() const { return mKey; }
    bool isEmpty() const { return mDataBuffer.isEmpty(); }

    void setType(int type) { mType = type; }
    void setFormat(const _StreamFormat& format) { mFormat = format; }
    void setDataBuffer(const DataBuffer& buffer) { mDataBuffer = buffer; }
    void setData(const char* src, int length) { mDataBuffer.assign(src, length); }
    void setDts(long long dts) { mDts = dts; }
    void setPts(long long pts) { mPts = pts; }
    void setCts(long long cts) { mCts = cts; }
    void setKey(bool key) { mKey = key; }

    // Named attributes; nothing in the server sets or reads them. The reference that
    // attribute() returns stays valid until the attribute list changes.
    const VariantValue& attribute(const char* name) const;
    Dictionary& attributes() { return mAttributes; }
    void setAttribute(const char* name, const VariantValue& value);
    void setAttributes(const Dictionary& attributes) { mAttributes = attributes; }

private:
    int32_t mType = 1;
    _StreamFormat mFormat;
    DataBuffer mDataBuffer;
    int64_t mDts = 0;
    int64_t mPts = 0;
    int64_t mCts = 0;
    bool mKey = true;
    // Last field: destroyed before the others.
    Dictionary mAttributes;
};
