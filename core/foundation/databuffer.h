#pragma once
// DataBuffer: a byte buffer whose storage is shared between copies.
//
// Copies and views share one reference-counted DataBuffer::Data block. Writing through
// data() or fill() changes the shared bytes for every sharer; assign, resize, append,
// clear, subData and assignment only replace this buffer's own reference, so they never
// change what other sharers see. Reference counts are atomic, so sharers may live on
// different threads; one DataBuffer object itself is not safe for concurrent use.
//
// Offsets and sizes of views and of data(int) are not checked against the storage:
// callers keep them within the bytes they own.

#include <cstdint>

#include "core/foundation/refobj.h"

class DataBuffer {
public:
    // One heap block: mLength payload bytes, a zero byte after them and 15 spare bytes,
    // so a whole block can always be read as a terminated C string.
    class Data : public RefObj {
    public:
        // Copies length bytes from src when src is not null; a failed allocation (or a
        // negative length) leaves a storage without block and with length 0.
        Data(const char* src, int length);
        ~Data() override;

        virtual char* data();
        virtual const char* data() const;
        virtual char* data(int offset);
        virtual const char* data(int offset) const;
        virtual int size() const;

    private:
        char* mBuffer = nullptr;
        int32_t mLength = 0;
    };

    DataBuffer();
    explicit DataBuffer(int length);
    DataBuffer(const char* src, int length);
    explicit DataBuffer(const char* text);
    DataBuffer(const DataBuffer& other);
    // A view on other's storage; offset counts from the start of the storage, also when
    // other is itself a view.
    DataBuffer(const DataBuffer& other, int offset, int size);
    virtual ~DataBuffer();

    virtual void assign(const char* src, int length);
    // New uninitialised storage of length bytes; the old content is dropped. True when
    // the buffer is not empty afterwards.
    virtual bool resize(int length);
    virtual char* data();
    virtual const char* data() const;
    virtual char* data(int offset);
    virtual const char* data(int offset) const;
    virtual int size() const;
    virtual bool isEmpty() const;
    virtual void clear();
    virtual void fill(char value);
    virtual DataBuffer& subData(const DataBuffer& other, int offset, int size);
    // Allocates a block of exactly the new size and copies everything; false (buffer
    // unchanged) when the block could not be allocated.
    virtual bool append(const char* src, int length);
    virtual bool append(const DataBuffer& other);
    virtual DataBuffer clone() const;
    virtual DataBuffer& operator=(const DataBuffer& other);

    // Number of storage blocks currently allocated in the process.
    static int32_t globalRefCount();

    // A buffer over storage the caller made (a Data subclass over memory held elsewhere, say);
    // it takes over the caller's reference. Such storage is not counted by globalRefCount.
    static DataBuffer adopt(Data* storage);

private:
    friend class Data;
    struct Adopt {};
    DataBuffer(Data* storage, Adopt) : mData(storage) {}
    void allocData(const char* src, int length);
    void releaseData();
    void share(Data* data, int offset, int size);

    Data* mData = nullptr;
    int32_t mOffset = -1;
    int32_t mSize = 0;

    static std::atomic<int32_t> mGlobalRefCount;
};
