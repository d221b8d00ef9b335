#pragma once
// Mutex and MutexLock: std::mutex with the annotations of clang's thread-safety analysis, so
// that a field marked GUARDED_BY(mMutex) read or written without the lock, or a function
// marked REQUIRES(mMutex) called without it, fails the clang build (-Wthread-safety); other
// compilers see plain mutexes. Locks guard data, never I/O: nothing that waits on a disk, a
// socket or another lock's owner is done while one is held.

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define ZOV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZOV_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZOV_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZOV_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZOV_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZOV_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) ZOV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ZOV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) ZOV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZOV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS ZOV_THREAD_ANNOTATION(no_thread_safety_analysis)

class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { mMutex.lock(); }
    void unlock() RELEASE() { mMutex.unlock(); }
    // For waiting on a condition variable with a MutexLock held.
    std::mutex& native() { return mMutex; }

private:
    std::mutex mMutex;
};

class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mMutex(mutex) { mMutex.lock(); }
    ~MutexLock() RELEASE() { mMutex.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // Waits on condition with the lock released meanwhile, until ready() holds (checked with
    // the lock held).
    template <typename Ready>
    void wait(std::condition_variable& condition, Ready ready) NO_THREAD_SAFETY_ANALYSIS {
        std::unique_lock<std::mutex> native(mMutex.native(), std::adopt_lock);
        condition.wait(native, ready);
        native.release();
    }
    template <typename Duration, typename Ready>
    bool waitFor(std::condition_variable& condition, Duration timeout,
                 Ready ready) NO_THREAD_SAFETY_ANALYSIS {
        std::unique_lock<std::mutex> native(mMutex.native(), std::adopt_lock);
        const bool met = condition.wait_for(native, timeout, ready);
        native.release();
        return met;
    }

private:
    Mutex& mMutex;
};
