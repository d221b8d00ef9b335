#pragma once
// BlockCache: large memory blocks kept for reuse once freed. The C library maps fresh pages
// from the kernel for every large allocation and unmaps them on free, and faulting fresh pages
// in costs some fifty times more than filling memory already in use; a buffer of megabytes
// taken again for every segment should therefore come from here. A cache keeps at most
// maxBlocks blocks of maxBytes in all (the smallest go when more are given back) and hands out
// the largest that fits, so that storage growing through grow() usually stays in its block.
//
// Storage from take() belongs to the caller until it is given back (to the same cache) or
// freed with release(); any thread may take, give and release. Under AddressSanitizer the
// bytes past the size in use are poisoned, and a whole block while it is cached.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class BlockCache {
public:
    BlockCache(size_t maxBlocks, size_t maxBytes);
    ~BlockCache();
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;

    // Storage of at least size bytes: the largest cached block that holds them, or a new block
    // of exactly size bytes; null when no memory can be had.
    [[nodiscard]] uint8_t* take(size_t size);
    // Lets storage from take(), of which oldSize bytes are in use, hold size bytes without
    // moving; false when its block is too small.
    static bool grow(uint8_t* storage, size_t oldSize, size_t size);
    // The size of the block that storage from take() lies in.
    static size_t capacityOf(const uint8_t* storage);
    // Keeps the storage for a later take(), or frees it (or a smaller one) beyond the limits.
    void give(uint8_t* storage);
    // Frees storage from take() without keeping it.
    static void release(uint8_t* storage);
    // Frees every cached block.
    void clear();
    // The bytes of the cached blocks.
    size_t cachedBytes();

private:
    const size_t mMaxBlocks;
    const size_t mMaxBytes;
    std::mutex mLock;
    std::vector<uint8_t*> mBlocks;  // owned, each the start of its block's header
    size_t mBytes = 0;
};
