// A preloadable library that counts the bytes a process copies through the C library's
// memcpy and memmove, for bench/hls_bench.sh:
//
//   ZOV_COPY_COUNT_FILE=<file> LD_PRELOAD=<build>/lib/libzov_copy_count.so <program>
//
// The count is a 64-bit number in <file> (created when missing), updated as the program runs,
// so that a reader can take it before and after a piece of work (od -An -tu8 <file>). Copies
// the compiler makes inline (small copies of a size known when compiling) do not pass through
// the library and are not counted.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The checked copies of the C library do the copy itself without going through the
// exported memcpy and memmove, which are the ones this library replaces.
extern "C" void* __memcpy_chk(void* target, const void* source, size_t size, size_t room);
extern "C" void* __memmove_chk(void* target, const void* source, size_t size, size_t room);

namespace {

std::atomic<uint64_t> gUnshared{0};
std::atomic<uint64_t>* gCount = &gUnshared;

__attribute__((constructor)) void attachCountFile() {
    const char* path = std::getenv("ZOV_COPY_COUNT_FILE");
    if (path == nullptr) {
        return;
    }
    const int file = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0) {
        return;
    }
    void* shared = MAP_FAILED;
    if (ftruncate(file, sizeof(uint64_t)) == 0) {
        shared = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    }
    close(file);
    if (shared != MAP_FAILED) {
        gCount = static_cast<std::atomic<uint64_t>*>(shared);
    }
}

}  // namespace

extern "C" void* memcpy(void* target, const void* source, size_t size) {
    gCount->fetch_add(size, std::memory_order_relaxed);
    return __memcpy_chk(target, source, size, SIZE_MAX);
}

extern "C" void* memmove(void* target, const void* source, size_t size) {
    gCount->fetch_add(size, std::memory_order_relaxed);
    return __memmove_chk(target, source, size, SIZE_MAX);
}
