#pragma once
// Makes libevent thread-aware (locks, and waking a loop from another thread) once per
// process, before the first event base is made. Any thread may call it.

#include <event2/thread.h>

#include <mutex>

namespace Network {

inline void UseEventThreads() {
    static std::once_flag once;
    std::call_once(once, [] { evthread_use_pthreads(); });
}

}  // namespace Network
