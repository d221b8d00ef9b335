#include "core/mpegts/Ap4DataBuffer.h"

#include <cstring>
#include <new>

#include "util/BlockCache.h"

namespace {

// Storage of 128 KiB and more is where the C library maps fresh pages from the kernel and
// unmaps them again on free. A memory stream that grows as it is written goes through about
// a dozen such blocks per segment. Freed large blocks are therefore kept (at most 2, up to
// 32 MiB in all) and handed out again, the largest first, so that a buffer growing through
// Reserve usually grows inside the block it has instead of being copied into the next one.
constexpr AP4_Size kLargeStorage = 128 * 1024;
// Never destroyed: buffers in other objects with static storage may still free into it
// while the program exits.
BlockCache& gLargeBlocks = *new BlockCache(2, 32 * 1024 * 1024);

AP4_Byte* AllocateStorage(AP4_Size size) {
    if (size < kLargeStorage) {
        return new AP4_Byte[size];
    }
    AP4_Byte* storage = gLargeBlocks.take(size);
    if (storage == nullptr) {
        throw std::bad_alloc();  // as the allocation of small storage does
    }
    return storage;
}

// size is the size the storage was allocated with.
void FreeStorage(AP4_Byte* storage, AP4_Size size) {
    if (storage == nullptr) {
        return;
    }
    if (size < kLargeStorage) {
        delete[] storage;
    } else {
        gLargeBlocks.give(storage);
    }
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

AP4_Byte* AP4_DataBuffer::Detach(AP4_Size& capacity) {
    AP4_Byte* storage = m_OwnsBuffer ? m_Buffer : nullptr;
    capacity = storage != nullptr ? m_BufferSize : 0;
    m_OwnsBuffer = true;
    m_Buffer = nullptr;
    m_BufferSize = 0;
    m_DataSize = 0;
    return storage;
}

void AP4_DataBuffer::FreeDetached(AP4_Byte* storage, AP4_Size capacity) {
    FreeStorage(storage, capacity);
}

void AP4_DataBuffer::ReleaseCachedStorage() {
    gLargeBlocks.clear();
}

AP4_Result AP4_DataBuffer::ReallocateBuffer(AP4_Size size) {
    if (size < m_DataSize || !m_OwnsBuffer) {
        return AP4_FAILURE;
    }
    if (m_Buffer != nullptr && m_BufferSize >= kLargeStorage && size > m_BufferSize &&
        BlockCache::grow(m_Buffer, m_BufferSize, size)) {
        m_BufferSize = size;  // the block had room: no copy
        return AP4_SUCCESS;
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
