#pragma once
// WorkerPool: a fixed set of threads that run the jobs handed to them, in order of arrival, for
// work that must not hold up the thread that hands it over (reading a disk that may be slow or
// asleep). post() may be called from any thread. stop() (or the destructor) refuses new jobs,
// drops those still waiting (destroying them on the stopping thread), lets the running ones
// finish and joins the threads. A job that throws is logged; the pool goes on.

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/mutex.h"

class WorkerPool {
public:
    using Job = std::function<void()>;

    // threads workers; at most maxWaiting jobs wait for one at a time.
    WorkerPool(size_t threads, size_t maxWaiting);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False, with the job not run (and destroyed here), when the pool stops or maxWaiting jobs
    // already wait.
    [[nodiscard]] bool post(Job job) EXCLUDES(mMutex);
    void stop() EXCLUDES(mMutex);

    // Jobs waiting and running now (tests).
    size_t waiting() const EXCLUDES(mMutex);
    size_t running() const EXCLUDES(mMutex);

private:
    void work() EXCLUDES(mMutex);

    const size_t mMaxWaiting;
    mutable Mutex mMutex;
    std::condition_variable mChanged;
    std::deque<Job> mJobs GUARDED_BY(mMutex);
    size_t mRunning GUARDED_BY(mMutex) = 0;
    bool mStopping GUARDED_BY(mMutex) = false;
    std::vector<std::thread> mThreads;
};
