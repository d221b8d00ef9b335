#include "util/BlockCache.h"

#include <cstring>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOV_BLOCK_CACHE_ASAN 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define ZOV_BLOCK_CACHE_ASAN 1
#endif
#ifdef ZOV_BLOCK_CACHE_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Each block carries its size in a header in front of the bytes handed out; 16 bytes keep the
// bytes 16-byte aligned.
constexpr size_t kHeader = 16;

size_t blockSize(const uint8_t* block) {
    size_t size = 0;
    std::memcpy(&size, block, sizeof(size));
    return size;
}

// Bytes [from, to) of the storage become usable; those past `to` stay poisoned.
void expose(uint8_t* storage, size_t from, size_t to) {
#ifdef ZOV_BLOCK_CACHE_ASAN
    ASAN_UNPOISON_MEMORY_REGION(storage + from, to - from);
    ASAN_POISON_MEMORY_REGION(storage + to, blockSize(storage - kHeader) - to);
#else
    (void)storage;
    (void)from;
    (void)to;
#endif
}

void deleteBlock(uint8_t* block) {
#ifdef ZOV_BLOCK_CACHE_ASAN
    ASAN_UNPOISON_MEMORY_REGION(block + kHeader, blockSize(block));
#endif
    delete[] block;
}

}  // namespace

BlockCache::BlockCache(size_t maxBlocks, size_t maxBytes)
    : mMaxBlocks(maxBlocks), mMaxBytes(maxBytes) {}

BlockCache::~BlockCache() {
    clear();
}

uint8_t* BlockCache::take(size_t size) {
    uint8_t* block = nullptr;
    {
        std::lock_guard<std::mutex> lock(mLock);
        size_t best = mBlocks.size();
        for (size_t i = 0; i < mBlocks.size(); ++i) {
            if (blockSize(mBlocks[i]) >= size &&
                (best == mBlocks.size() || blockSize(mBlocks[i]) > blockSize(mBlocks[best]))) {
                best = i;
            }
        }
        if (best != mBlocks.size()) {
            block = mBlocks[best];
            mBlocks.erase(mBlocks.begin() + static_cast<std::ptrdiff_t>(best));
            mBytes -= blockSize(block);
        }
    }
    if (block == nullptr) {
        if (size > SIZE_MAX - kHeader) {
            return nullptr;
        }
        block = new (std::nothrow) uint8_t[kHeader + size];
        if (block == nullptr) {
            return nullptr;
        }
        std::memcpy(block, &size, sizeof(size));
    }
    expose(block + kHeader, 0, size);
    return block + kHeader;
}

bool BlockCache::grow(uint8_t* storage, size_t oldSize, size_t size) {
    if (capacityOf(storage) < size) {
        return false;
    }
    expose(storage, oldSize, size);
    return true;
}

size_t BlockCache::capacityOf(const uint8_t* storage) {
    return blockSize(storage - kHeader);
}

void BlockCache::give(uint8_t* storage) {
    if (storage == nullptr) {
        return;
    }
    uint8_t* block = storage - kHeader;
#ifdef ZOV_BLOCK_CACHE_ASAN
    ASAN_POISON_MEMORY_REGION(storage, blockSize(block));  // catches use after giving back
#endif
    std::vector<uint8_t*> evicted;
    {
        std::lock_guard<std::mutex> lock(mLock);
        mBlocks.push_back(block);
        mBytes += blockSize(block);
        while (mBytes > mMaxBytes || mBlocks.size() > mMaxBlocks) {
            auto smallest = mBlocks.begin();
            for (auto it = mBlocks.begin(); it != mBlocks.end(); ++it) {
                if (blockSize(*it) < blockSize(*smallest)) {
                    smallest = it;
                }
            }
            mBytes -= blockSize(*smallest);
            evicted.push_back(*smallest);
            mBlocks.erase(smallest);
        }
    }
    for (uint8_t* gone : evicted) {
        deleteBlock(gone);
    }
}

void BlockCache::release(uint8_t* storage) {
    if (storage != nullptr) {
        deleteBlock(storage - kHeader);
    }
}

size_t BlockCache::cachedBytes() {
    std::lock_guard<std::mutex> lock(mLock);
    return mBytes;
}

void BlockCache::clear() {
    std::vector<uint8_t*> blocks;
    {
        std::lock_guard<std::mutex> lock(mLock);
        blocks.swap(mBlocks);
        mBytes = 0;
    }
    for (uint8_t* block : blocks) {
        deleteBlock(block);
    }
}
