#pragma once
// Memory streams: MemIOStream (a growable buffer), QueueIOStream (a buffer that drops bytes
// already consumed) and ReversedMemIOStream (a buffer read backwards).
//
// A stream either owns its buffer (C heap; it grows on demand) or works over a caller's
// buffer, which it never grows or frees and which must outlive it. data() stays valid until
// the next write, reserve, resize or push. A stream belongs to one thread at a time.

#include "core/foundation/iostream.h"

class MemIOStream : public IOStream {
public:
    explicit MemIOStream(ByteOrder order);
    // Over a caller's buffer holding size bytes of data: reads see them, writes overwrite
    // them and may not go past the end. A null buffer counts as an empty one.
    MemIOStream(char* buffer, long long size, ByteOrder order);
    // An owned buffer with room for size bytes and no data yet.
    MemIOStream(long long size, ByteOrder order);
    // Copies own a copy of the data, whoever owned the source's buffer.
    MemIOStream(const MemIOStream& other);
    MemIOStream& operator=(const MemIOStream& other);
    ~MemIOStream() override;

    long long read(char* buffer, long long length) override;
    long long write(const char* buffer, long long length) override;
    using IOStream::write;

    // Accepts 0 to the data size.
    bool seek(long long position) override;
    bool seekToBegin() override;
    bool seekToEnd() override;
    // Forward (or back, for a negative count), stopping at the ends; false when it stopped.
    bool skip(long long count) override;
    long long pos() override { return mPos; }
    long long size() override { return mSize; }
    bool atEnd() override { return mPos >= mSize; }
    char* data() override { return mBuffer; }
    const char* data() const override { return mBuffer; }

    // Grows the room to at least n bytes (owned buffers only); the data is unchanged.
    [[nodiscard]] bool reserve(long long n);
    // As reserve, then the data size becomes at least n; new bytes read as zero.
    [[nodiscard]] bool resize(long long n);
    // Position and data size back to 0; the room is kept.
    void reset();
    [[nodiscard]] long long capacity() const { return mCapacity; }
    [[nodiscard]] bool ownsBuffer() const { return mOwned; }

    // The room that growing to at least n bytes allocates.
    [[nodiscard]] static long long grownCapacity(long long n);

protected:
    long long readableSize() override { return mSize - mPos; }
    void copyData(const MemIOStream& other);
    void freeBuffer();

    char* mBuffer = nullptr;  // owned (C heap) when mOwned
    bool mOwned = true;
    long long mCapacity = 0;
    long long mSize = 0;
    long long mPos = 0;
};

class QueueIOStream : public MemIOStream {
public:
    using MemIOStream::MemIOStream;

    // Appends at the end of the data; the position stays where it is.
    long long push(const char* bytes, long long length);
    // Removes the first n bytes; the position moves back by n, not below 0.
    void cut(long long n);
    // Removes the bytes before the position.
    void cut();
};

class ReversedMemIOStream : public MemIOStream {
public:
    explicit ReversedMemIOStream(ByteOrder order);
    // Copies source's data and byte order, starts at its end and never reads below source's
    // position.
    explicit ReversedMemIOStream(const MemIOStream& source);
    ReversedMemIOStream(const ReversedMemIOStream& other);
    // As the constructor, with a lower bound of 0.
    ReversedMemIOStream& operator=(const MemIOStream& source);
    ReversedMemIOStream& operator=(const ReversedMemIOStream& other);
    ~ReversedMemIOStream() override;

    // Copies the up to length bytes that end at the position, in their stored order, and
    // moves the position back by the number copied.
    long long read(char* buffer, long long length) override;
    // Reading backwards only: writes nothing and returns 0.
    long long write(const char* buffer, long long length) override;
    using IOStream::write;
    // Accepts the lower bound to the data size.
    bool seek(long long position) override;
    bool seekToBegin() override;
    bool seekToEnd() override;
    // Moves back by count, stopping at the lower bound; false when it stopped.
    bool skip(long long count) override;

    [[nodiscard]] long long lowerBound() const { return mLowerBound; }

protected:
    long long readableSize() override { return mPos - mLowerBound; }

private:
    long long mLowerBound = 0;
};
