#include "core/foundation/freememory.h"

#include <cstddef>  // defines __GLIBC__ on glibc
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>

bool returnFreeMemory() {
#ifdef __GLIBC__
    static std::atomic<int64_t> last{INT64_MIN / 2};
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    int64_t before = last.load();
    if (now - before < 1000 || !last.compare_exchange_strong(before, now)) {
        return false;
    }
    returnFreeMemoryNow();
    return true;
#else
    return false;
#endif
}

void returnFreeMemoryNow() {
#ifdef __GLIBC__
    (void)malloc_trim(0);
#endif
}
