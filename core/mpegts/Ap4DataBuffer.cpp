#include "core/mpegts/Ap4DataBuffer.h"

#include <cstring>
#include <new>

namespace {

AP4_Byte* AllocateStorage(AP4_Size size) {
    return new AP4_Byte[size];
}

void FreeStorage(AP4_Byte* storage, AP4_Size /*size*/) {
    delete[] storage;
}

}  // namespace

AP4_DataBuffer::AP4_DataBuffer()
    : m_OwnsBuffer(true), m_Buffer(nullptr), m_BufferSize(0), m_DataSize(0) {}

AP4_DataBuffer::AP4_DataBuffer(AP4_Size capacity)
    : m_OwnsBuffer(true),
      m_Buffer(AllocateStorage(capacity)),
      m_BufferSize(capacity),
      m_DataSize(0) {}

AP4_DataBuffer::AP4_DataBuffer(const void* data, AP4_Size size)
    : m_OwnsBuffer(true), m_Buffer(nullptr), m_BufferSize(0), m_DataSize(0) {
    if (data == nullptr || size == 0) {
        return;
    }
    m_Buffer = AllocateStorage(size);
    std::memcpy(m_Buffer, data, size);
    m_BufferSize = size;
    m_DataSize = size;
}

AP4_DataBuffer::AP4_DataBuffer(const AP4_DataBuffer& other)
    : AP4_DataBuffer(other.m_Buffer, other.m_DataSize) {}

AP4_DataBuffer::~AP4_DataBuffer() {
    if (m_OwnsBuffer) {
        FreeStorage(m_Buffer, m_BufferSize);
    }
}

AP4_Result AP4_DataBuffer::Reserve(AP4_Size size) {
    if (size <= m_BufferSize) {
        return AP4_SUCCESS;
    }
    if (!m_OwnsBuffer) {
        return AP4_FAILURE;
    }
    // 32-bit arithmetic on purpose: near 2 GiB the headroom wraps and the requested size wins.
    AP4_Size grown = 2 * m_BufferSize + 1024;
    return ReallocateBuffer(grown > size ? grown : size);
}

AP4_Result AP4_DataBuffer::SetBufferSize(AP4_Size size) {
    return ReallocateBuffer(size);
}

AP4_Result AP4_DataBuffer::SetDataSize(AP4_Size size) {
    if (size > m_BufferSize) {
        AP4_Result result = ReallocateBuffer(size);
        if (AP4_FAILED(result)) {
            return result;
        }
    }
    m_DataSize = size;
    return AP4_SUCCESS;
}

AP4_Result AP4_DataBuffer::SetData(const AP4_Byte* data, AP4_Size size) {
    if (size > m_BufferSize) {
        AP4_Result result = ReallocateBuffer(size);
        if (AP4_FAILED(result)) {
            return result;
        }
    }
    if (size != 0) {
        std::memmove(m_Buffer, data, size);
    }
    m_DataSize = size;
    return AP4_SUCCESS;
}

AP4_Result AP4_DataBuffer::AppendData(const AP4_Byte* data, AP4_Size size) {
    if (data == nullptr || size == 0) {
        return AP4_SUCCESS;
    }
    AP4_Size new_size = m_DataSize + size;
    if (new_size < m_DataSize) {
        return AP4_ERROR_OUT_OF_RANGE;  // the sum does not fit 32 bits
    }
    if (new_size > m_BufferSize) {
        AP4_Result result = ReallocateBuffer(new_size);
        if (AP4_FAILED(result)) {
            return result;
        }
    }
    std::memcpy(m_Buffer + m_DataSize, data, size);
    m_DataSize = new_size;
    return AP4_SUCCESS;
}

AP4_Result AP4_DataBuffer::SetBuffer(AP4_Byte* buffer, AP4_Size size) {
    if (m_OwnsBuffer) {
        FreeStorage(m_Buffer, m_BufferSize);
    }
    m_OwnsBuffer = false;
    m_Buffer = buffer;
    m_BufferSize = size;
    return AP4_SUCCESS;
}

AP4_Result AP4_DataBuffer::ReallocateBuffer(AP4_Size size) {
    if (size < m_DataSize || !m_OwnsBuffer) {
        return AP4_FAILURE;
    }
    AP4_Byte* storage = AllocateStorage(size);
    if (m_DataSize != 0) {
        std::memcpy(storage, m_Buffer, m_DataSize);
    }
    FreeStorage(m_Buffer, m_BufferSize);
    m_Buffer = storage;
    m_BufferSize = size;
    return AP4_SUCCESS;
}
