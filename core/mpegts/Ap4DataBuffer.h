#pragma once
// AP4_DataBuffer: a growable byte buffer of the transport-stream layer. A buffer built by a
// constructor owns its storage (frees it, may reallocate it); after SetBuffer it only refers
// to the caller's array, which must outlive it, and every operation that would grow the
// storage fails. A plain value for one thread; the storage pointer stays valid until the next
// operation that may reallocate (Reserve, SetBufferSize, SetDataSize, SetData, AppendData,
// SetBuffer, ReallocateBuffer) or the destructor.

#include "core/mpegts/Ap4Results.h"

class AP4_DataBuffer {
public:
    AP4_DataBuffer();
    explicit AP4_DataBuffer(AP4_Size capacity);
    // A null source or size 0 gives a buffer without storage.
    AP4_DataBuffer(const void* data, AP4_Size size);
    // Copies only the other buffer's valid bytes.
    AP4_DataBuffer(const AP4_DataBuffer& other);
    AP4_DataBuffer& operator=(const AP4_DataBuffer&) = delete;
    virtual ~AP4_DataBuffer();

    const AP4_Byte* GetData() const { return m_Buffer; }
    AP4_Byte* UseData() { return m_Buffer; }
    AP4_Size GetDataSize() const { return m_DataSize; }
    AP4_Size GetBufferSize() const { return m_BufferSize; }

    // Grows the capacity to at least size, with headroom: 2 x capacity + 1024 when that is
    // larger, so a run of small appends reallocates only a logarithmic number of times.
    [[nodiscard]] AP4_Result Reserve(AP4_Size size);
    // Exactly size bytes of storage (refused below the data size or when not owned).
    [[nodiscard]] AP4_Result SetBufferSize(AP4_Size size);
    // Growing leaves the new bytes undefined.
    [[nodiscard]] AP4_Result SetDataSize(AP4_Size size);
    [[nodiscard]] AP4_Result SetData(const AP4_Byte* data, AP4_Size size);
    [[nodiscard]] AP4_Result AppendData(const AP4_Byte* data, AP4_Size size);
    // Refers to the caller's array without owning it; the data size is kept and must not
    // exceed size.
    [[nodiscard]] AP4_Result SetBuffer(AP4_Byte* buffer, AP4_Size size);
    // Exactly size bytes of storage, keeping the valid bytes; refused below the data size.
    [[nodiscard]] AP4_Result ReallocateBuffer(AP4_Size size);

private:
    bool m_OwnsBuffer;
    AP4_Byte* m_Buffer;  // owned when m_OwnsBuffer
    AP4_Size m_BufferSize;
    AP4_Size m_DataSize;
};
