#include "core/foundation/databuffer.h"

#include <cstddef>
#include <cstring>
#include <new>

namespace {
// What data() shows for a buffer without storage: a valid, terminated, empty string.
// Never written to (fill and every copy are bounded by size(), which is 0 then).
char gEmptyData[16] = {0};
}  // namespace

std::atomic<int32_t> DataBuffer::mGlobalRefCount{0};

DataBuffer::Data::Data(const char* src, int length) {
    if (length < 0) {
        return;
    }
    mBuffer = new (std::nothrow) char[static_cast<size_t>(length) + 16];
    if (mBuffer == nullptr) {
        return;
    }
    mLength = length;
    if (src != nullptr && length > 0) {
        std::memcpy(mBuffer, src, static_cast<size_t>(length));
    }
    mBuffer[length] = 0;
    DataBuffer::mGlobalRefCount.fetch_add(1, std::memory_order_relaxed);
}

DataBuffer::Data::~Data() {
    if (mBuffer != nullptr) {
        delete[] mBuffer;
        mBuffer = nullptr;
        DataBuffer::mGlobalRefCount.fetch_sub(1, std::memory_order_relaxed);
    }
    mLength = 0;
}

char* DataBuffer::Data::data() { return mBuffer; }
const char* DataBuffer::Data::data() const { return mBuffer; }

char* DataBuffer::Data::data(int offset) {
    return mBuffer != nullptr ? mBuffer + offset : gEmptyData;
}

const char* DataBuffer::Data::data(int offset) const {
    return mBuffer != nullptr ? mBuffer + offset : gEmptyData;
}

int DataBuffer::Data::size() const { return mLength; }

DataBuffer::DataBuffer() { allocData(nullptr, 0); }

DataBuffer::DataBuffer(int length) { allocData(nullptr, length); }

DataBuffer::DataBuffer(const char* src, int length) { allocData(src, length); }

DataBuffer::DataBuffer(const char* text)
    : DataBuffer(text, text != nullptr ? static_cast<int>(std::strlen(text)) : 0) {}

DataBuffer::DataBuffer(const DataBuffer& other) { share(other.mData, other.mOffset, other.mSize); }

DataBuffer::DataBuffer(const DataBuffer& other, int offset, int size) {
    share(other.mData, offset, size);
}

DataBuffer::~DataBuffer() { releaseData(); }

DataBuffer DataBuffer::adopt(Data* storage) { return DataBuffer(storage, Adopt{}); }

void DataBuffer::allocData(const char* src, int length) {
    mData = new Data(src, length);
    mOffset = -1;
    mSize = 0;
}

void DataBuffer::releaseData() {
    if (mData != nullptr) {
        mData->release();
        mData = nullptr;
    }
    mOffset = -1;
    mSize = 0;
}

// Takes a reference on data before dropping the current one, so sharing with oneself (or
// with a view of oneself) never frees the storage in between.
void DataBuffer::share(Data* data, int offset, int size) {
    if (data != nullptr) {
        data->addRef();
    }
    releaseData();
    mData = data;
    if (data != nullptr) {
        mOffset = offset;
        mSize = size;
    }
}

void DataBuffer::assign(const char* src, int length) {
    releaseData();
    allocData(src, length);
}

bool DataBuffer::resize(int length) {
    releaseData();
    allocData(nullptr, length);
    return !isEmpty();
}

char* DataBuffer::data() {
    if (mData == nullptr) {
        return gEmptyData;
    }
    return mOffset < 0 ? mData->data() : mData->data(mOffset);
}

const char* DataBuffer::data() const {
    if (mData == nullptr) {
        return gEmptyData;
    }
    return mOffset < 0 ? static_cast<const Data*>(mData)->data()
                       : static_cast<const Data*>(mData)->data(mOffset);
}

char* DataBuffer::data(int offset) { return data() + offset; }

const char* DataBuffer::data(int offset) const { return data() + offset; }

int DataBuffer::size() const {
    if (mData == nullptr) {
        return 0;
    }
    return mOffset < 0 ? mData->size() : mSize;
}

bool DataBuffer::isEmpty() const { return size() <= 0; }

void DataBuffer::clear() { releaseData(); }

void DataBuffer::fill(char value) {
    const int n = size();
    if (n > 0) {
        std::memset(data(), value, static_cast<size_t>(n));
    }
}

DataBuffer& DataBuffer::subData(const DataBuffer& other, int offset, int size) {
    share(other.mData, offset, size);
    return *this;
}

bool DataBuffer::append(const char* src, int length) {
    const int old = size();
    if (length < 0) {
        length = 0;
    }
    if (static_cast<int64_t>(old) + length > INT32_MAX) {
        return false;
    }
    Data* grown = new Data(nullptr, old + length);
    if (grown->data() == nullptr) {
        grown->release();
        return false;
    }
    if (old > 0) {
        std::memcpy(grown->data(), data(), static_cast<size_t>(old));
    }
    if (src != nullptr && length > 0) {
        std::memcpy(grown->data() + old, src, static_cast<size_t>(length));
    }
    releaseData();
    mData = grown;
    return true;
}

bool DataBuffer::append(const DataBuffer& other) {
    // Keep other's bytes alive even when other shares this buffer's storage.
    DataBuffer keep(other);
    return append(keep.data(), keep.size());
}

DataBuffer DataBuffer::clone() const { return DataBuffer(data(), size()); }

DataBuffer& DataBuffer::operator=(const DataBuffer& other) {
    share(other.mData, other.mOffset, other.mSize);
    return *this;
}

int32_t DataBuffer::globalRefCount() { return mGlobalRefCount.load(std::memory_order_relaxed); }
