#include "core/foundation/memiostream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {
// Above this no growth is tried: the capacity arithmetic stays far from overflow.
constexpr long long kMaxCapacity = std::numeric_limits<long long>::max() / 4;
}  // namespace

MemIOStream::MemIOStream(ByteOrder order) : IOStream(order) {}

MemIOStream::MemIOStream(char* buffer, long long size, ByteOrder order)
    : IOStream(order), mBuffer(buffer), mOwned(false) {
    if (buffer != nullptr && size > 0) {
        mCapacity = size;
        mSize = size;
    }
}

MemIOStream::MemIOStream(long long size, ByteOrder order) : IOStream(order) {
    if (size > 0 && size <= kMaxCapacity) {
        mBuffer = static_cast<char*>(std::calloc(static_cast<size_t>(size), 1));
        mCapacity = mBuffer != nullptr ? size : 0;
    }
}

MemIOStream::MemIOStream(const MemIOStream& other) : IOStream(other) {
    copyData(other);
}

MemIOStream& MemIOStream::operator=(const MemIOStream& other) {
    if (this != &other) {
        IOStream::operator=(other);
        copyData(other);
    }
    return *this;
}

MemIOStream::~MemIOStream() {
    freeBuffer();
}

long long MemIOStream::read(char* buffer, long long length) {
    if (length == 0) {
        setReadOk(true);
        return 0;
    }
    const long long count = std::min(length, mSize - mPos);
    if (buffer == nullptr || count <= 0) {
        setReadOk(false);
        return -1;
    }
    std::memcpy(buffer, mBuffer + mPos, static_cast<size_t>(count));
    mPos += count;
    setReadOk(count == length);
    return count;
}

long long MemIOStream::write(const char* buffer, long long length) {
    if (length == 0) {
        setWriteOk(true);
        return 0;
    }
    if (buffer == nullptr || length < 0 || length > kMaxCapacity - mPos ||
        (mPos + length > mCapacity && !reserve(mPos + length))) {
        setWriteOk(false);
        return -1;
    }
    std::memcpy(mBuffer + mPos, buffer, static_cast<size_t>(length));
    mPos += length;
    mSize = std::max(mSize, mPos);
    setWriteOk(true);
    return length;
}

bool MemIOStream::seek(long long position) {
    if (position < 0 || position > mSize) {
        return false;
    }
    mPos = position;
    return true;
}

bool MemIOStream::seekToBegin() {
    return seek(0);
}
bool MemIOStream::seekToEnd() {
    return seek(mSize);
}

bool MemIOStream::skip(long long count) {
    // Compared against the room left so that no sum can overflow.
    if (count > mSize - mPos) {
        mPos = mSize;
        return false;
    }
    if (count < -mPos) {
        mPos = 0;
        return false;
    }
    mPos += count;
    return true;
}

long long MemIOStream::grownCapacity(long long n) {
    const long long a = (n + 256) / 8;
    const long long t = a + n + 256;
    if (t < 4096) {
        return (t + 255) / 256 * 256;
    }
    return (t + 4095) / 1024 * 1024;
}

bool MemIOStream::reserve(long long n) {
    if (n <= mCapacity) {
        return true;
    }
    if (!mOwned || n > kMaxCapacity) {
        return false;
    }
    const long long capacity = grownCapacity(n);
    char* grown = static_cast<char*>(std::realloc(mBuffer, static_cast<size_t>(capacity)));
    if (grown == nullptr) {
        freeBuffer();
        mSize = 0;
        mPos = 0;
        return false;
    }
    // Zeroed so that resize and reads never show uninitialised memory.
    std::memset(grown + mCapacity, 0, static_cast<size_t>(capacity - mCapacity));
    mBuffer = grown;
    mCapacity = capacity;
    return true;
}

bool MemIOStream::resize(long long n) {
    if (!reserve(n)) {
        return false;
    }
    mSize = std::max(mSize, n);
    return true;
}

void MemIOStream::reset() {
    mPos = 0;
    mSize = 0;
}

void MemIOStream::copyData(const MemIOStream& other) {
    freeBuffer();
    mPos = 0;
    mSize = 0;
    if (other.mSize > 0) {
        mBuffer = static_cast<char*>(std::malloc(static_cast<size_t>(other.mSize)));
        if (mBuffer == nullptr) {
            return;
        }
        std::memcpy(mBuffer, other.mBuffer, static_cast<size_t>(other.mSize));
        mCapacity = other.mSize;
        mSize = other.mSize;
        mPos = other.mPos;
    }
}

void MemIOStream::freeBuffer() {
    if (mOwned) {
        std::free(mBuffer);
    }
    mBuffer = nullptr;
    mOwned = true;
    mCapacity = 0;
}

long long QueueIOStream::push(const char* bytes, long long length) {
    const long long position = mPos;
    mPos = mSize;
    const long long written = write(bytes, length);
    mPos = std::min(position, mSize);
    return written;
}

void QueueIOStream::cut(long long n) {
    if (n <= 0) {
        return;
    }
    if (n >= mSize) {
        reset();
        return;
    }
    std::memmove(mBuffer, mBuffer + n, static_cast<size_t>(mSize - n));
    mSize -= n;
    mPos = std::max(0LL, mPos - n);
}

void QueueIOStream::cut() {
    cut(mPos);
}

ReversedMemIOStream::ReversedMemIOStream(ByteOrder order) : MemIOStream(order) {}

ReversedMemIOStream::ReversedMemIOStream(const MemIOStream& source) : MemIOStream(source) {
    mLowerBound = mPos;
    mPos = mSize;
}

ReversedMemIOStream::ReversedMemIOStream(const ReversedMemIOStream& other)
    : MemIOStream(other), mLowerBound(other.mLowerBound) {}

ReversedMemIOStream& ReversedMemIOStream::operator=(const MemIOStream& source) {
    if (this != &source) {
        MemIOStream::operator=(source);
    }
    mLowerBound = 0;
    mPos = mSize;
    return *this;
}

ReversedMemIOStream& ReversedMemIOStream::operator=(const ReversedMemIOStream& other) {
    if (this != &other) {
        MemIOStream::operator=(other);
        mLowerBound = other.mLowerBound;
    }
    return *this;
}

ReversedMemIOStream::~ReversedMemIOStream() = default;

long long ReversedMemIOStream::read(char* buffer, long long length) {
    if (length == 0) {
        setReadOk(true);
        return 0;
    }
    const long long count = std::min(length, mPos - mLowerBound);
    if (buffer == nullptr || count <= 0) {
        setReadOk(false);
        return -1;
    }
    mPos -= count;
    std::memcpy(buffer, mBuffer + mPos, static_cast<size_t>(count));
    setReadOk(count == length);
    return count;
}

long long ReversedMemIOStream::write(const char* /*buffer*/, long long /*length*/) {
    setWriteOk(false);
    return 0;
}

bool ReversedMemIOStream::seek(long long position) {
    if (position < mLowerBound || position > mSize) {
        return false;
    }
    mPos = position;
    return true;
}

bool ReversedMemIOStream::seekToBegin() {
    return seek(mLowerBound);
}
bool ReversedMemIOStream::seekToEnd() {
    return seek(mSize);
}

bool ReversedMemIOStream::skip(long long count) {
    if (count > mPos - mLowerBound) {
        mPos = mLowerBound;
        return false;
    }
    if (count < mPos - mSize) {
        mPos = mSize;
        return false;
    }
    mPos -= count;
    return true;
}
