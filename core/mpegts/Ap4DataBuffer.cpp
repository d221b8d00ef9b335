#include "core/mpegts/Ap4DataBuffer.h"

#include <cstring>
#include <mutex>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AP4_ASAN 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define AP4_ASAN 1
#endif
#ifdef AP4_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Storage of 128 KiB and more is where the C library maps fresh pages from the kernel and
// unmaps them again on free. A memory stream that grows as it is written goes through about
// a dozen such blocks per segment, and faulting fresh pages in costs some fifty times more than
// filling warm ones. Freed large blocks are therefore kept (at most 2, up to 32 MiB in all)
// and handed out again, the largest first, so that a buffer growing through Reserve usually
// grows inside the block it has instead of being copied into the next one. A large block
// carries its real size in a header in front of its bytes; for AddressSanitizer, the bytes
// past the size in use are poisoned.
class LargeBlockCache {
public:
    static constexpr AP4_Size kThreshold = 128 * 1024;
    static constexpr size_t kLimit = 32 * 1024 * 1024;
    static constexpr size_t kMaxBlocks = 2;

    // The largest cached block that holds size bytes, or a new one of exactly size bytes.
    // Largest first: a growing buffer then grows within its block (see Grow).
    AP4_Byte* Take(AP4_Size size) {
        AP4_Byte* block = nullptr;
        {
            std::lock_guard<std::mutex> lock(mLock);
            size_t best = mBlocks.size();
            for (size_t i = 0; i < mBlocks.size(); ++i) {
                if (SizeOf(mBlocks[i]) >= size &&
                    (best == mBlocks.size() || SizeOf(mBlocks[i]) > SizeOf(mBlocks[best]))) {
                    best = i;
                }
            }
            if (best != mBlocks.size()) {
                block = mBlocks[best];
                mBlocks.erase(mBlocks.begin() + best);
                mBytes -= SizeOf(block);
            }
        }
        if (block == nullptr) {
            block = new AP4_Byte[kHeader + size];
            std::memcpy(block, &size, sizeof(size));
        }
        Expose(block + kHeader, 0, size);
        return block + kHeader;
    }

    // Lets storage from Take hold size bytes without moving, when its block is big enough.
    static bool Grow(AP4_Byte* storage, AP4_Size old_size, AP4_Size size) {
        if (SizeOf(storage - kHeader) < size) {
            return false;
        }
        Expose(storage, old_size, size);
        return true;
    }

    void Give(AP4_Byte* storage) {
        AP4_Byte* block = storage - kHeader;
#ifdef AP4_ASAN
        ASAN_POISON_MEMORY_REGION(storage, SizeOf(block));  // catches use after free
#endif
        std::vector<AP4_Byte*> evicted;
        {
            std::lock_guard<std::mutex> lock(mLock);
            mBlocks.push_back(block);
            mBytes += SizeOf(block);
            while (mBytes > kLimit || mBlocks.size() > kMaxBlocks) {
                auto smallest = mBlocks.begin();
                for (auto it = mBlocks.begin(); it != mBlocks.end(); ++it) {
                    if (SizeOf(*it) < SizeOf(*smallest)) {
                        smallest = it;
                    }
                }
                mBytes -= SizeOf(*smallest);
                evicted.push_back(*smallest);
                mBlocks.erase(smallest);
            }
        }
        for (AP4_Byte* gone : evicted) {
            Delete(gone);
        }
    }

    void Clear() {
        std::vector<AP4_Byte*> blocks;
        {
            std::lock_guard<std::mutex> lock(mLock);
            blocks.swap(mBlocks);
            mBytes = 0;
        }
        for (AP4_Byte* block : blocks) {
            Delete(block);
        }
    }

private:
    static constexpr size_t kHeader = 16;  // keeps the bytes 16-byte aligned

    static void Delete(AP4_Byte* block) {
#ifdef AP4_ASAN
        ASAN_UNPOISON_MEMORY_REGION(block + kHeader, SizeOf(block));
#endif
        delete[] block;
    }

    // Bytes [from, to) of the storage become usable; those past `to` stay poisoned.
    static void Expose(AP4_Byte* storage, AP4_Size from, AP4_Size to) {
#ifdef AP4_ASAN
        ASAN_UNPOISON_MEMORY_REGION(storage + from, to - from);
        ASAN_POISON_MEMORY_REGION(storage + to, SizeOf(storage - kHeader) - to);
#else
        (void)storage;
        (void)from;
        (void)to;
#endif
    }

    static AP4_Size SizeOf(const AP4_Byte* block) {
        AP4_Size size = 0;
        std::memcpy(&size, block, sizeof(size));
        return size;
    }

    std::mutex mLock;
    std::vector<AP4_Byte*> mBlocks;  // owned, headers first
    size_t mBytes = 0;
};

// Never destroyed: buffers in other objects with static storage may still free into it
// while the program exits.
LargeBlockCache& gLargeBlocks = *new LargeBlockCache;

AP4_Byte* AllocateStorage(AP4_Size size) {
    if (size < LargeBlockCache::kThreshold) {
        return new AP4_Byte[size];
    }
    return gLargeBlocks.Take(size);
}

// size is the size the storage was allocated with.
void FreeStorage(AP4_Byte* storage, AP4_Size size) {
    if (storage == nullptr) {
        return;
    }
    if (size < LargeBlockCache::kThreshold) {
        delete[] storage;
    } else {
        gLargeBlocks.Give(storage);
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

void AP4_DataBuffer::ReleaseCachedStorage() {
    gLargeBlocks.Clear();
}

AP4_Result AP4_DataBuffer::ReallocateBuffer(AP4_Size size) {
    if (size < m_DataSize || !m_OwnsBuffer) {
        return AP4_FAILURE;
    }
    if (m_Buffer != nullptr && m_BufferSize >= LargeBlockCache::kThreshold && size > m_BufferSize &&
        LargeBlockCache::Grow(m_Buffer, m_BufferSize, size)) {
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
