#include "core/foundation/workerpool.h"

#include <easylogging++.h>

#include <exception>
#include <utility>

WorkerPool::WorkerPool(size_t threads, size_t maxWaiting) : mMaxWaiting(maxWaiting) {
    mThreads.reserve(threads);
    for (size_t i = 0; i < threads; ++i) {
        mThreads.emplace_back([this] { work(); });
    }
}

WorkerPool::~WorkerPool() {
    stop();
}

bool WorkerPool::post(Job job) {
    {
        MutexLock lock(mMutex);
        if (!mStopping && mJobs.size() < mMaxWaiting) {
            mJobs.push_back(std::move(job));
            mChanged.notify_one();
            return true;
        }
    }
    return false;  // the job goes here, outside the lock
}

void WorkerPool::stop() {
    std::deque<Job> dropped;
    {
        MutexLock lock(mMutex);
        mStopping = true;
        dropped.swap(mJobs);
        mChanged.notify_all();
    }
    dropped.clear();
    for (std::thread& thread : mThreads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

size_t WorkerPool::waiting() const {
    MutexLock lock(mMutex);
    return mJobs.size();
}

size_t WorkerPool::running() const {
    MutexLock lock(mMutex);
    return mRunning;
}

void WorkerPool::work() {
    for (;;) {
        Job job;
        {
            MutexLock lock(mMutex);
            lock.wait(mChanged, [this]() NO_THREAD_SAFETY_ANALYSIS {
                return mStopping || !mJobs.empty();
            });
            if (mJobs.empty()) {
                return;  // stopping
            }
            job = std::move(mJobs.front());
            mJobs.pop_front();
            ++mRunning;
        }
        try {
            job();
        } catch (const std::exception& e) {
            LOG(ERROR) << "A job of the worker threads failed: " << e.what();
        } catch (...) {
            LOG(ERROR) << "A job of the worker threads failed: an exception of no known type";
        }
        job = nullptr;  // what it held goes before the next one starts
        MutexLock lock(mMutex);
        --mRunning;
    }
}
