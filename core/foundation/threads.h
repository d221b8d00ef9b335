#pragma once
// Worker threads.
//
// SThread: one operating-system thread with a start handshake (start() returns only once
// the new thread runs), a stop flag that the procedure may look at, a running flag and a
// join. Threads<T>: the worker threads of an owner T, keyed by an index; each runs
// T::onThreadProc(index) once. All Threads<T> operations may be called from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

class SThread {
public:
    SThread() = default;
    // Neither stops nor joins: owners call wait() first. A thread still attached here is
    // detached so that destruction never aborts the process.
    virtual ~SThread();

    SThread(const SThread&) = delete;
    SThread& operator=(const SThread&) = delete;

    // priority and name are accepted and not used. Returns 0. A failure to create the
    // thread propagates as std::system_error and leaves the object not running.
    int start(int priority, const char* name);
    static int runThreadLoop(void* thread);
    virtual int threadLoop();

    void stop() { mStop = true; }
    bool isStop() const { return mStop; }
    bool isRunning() const { return mRunning; }
    // Joins the thread, then waits until the procedure has returned.
    void wait();

protected:
    virtual int onThreadLoop() = 0;

private:
    std::atomic<bool> mStop{true};
    std::atomic<bool> mRunning{false};
    std::mutex mMutex;
    std::condition_variable mCondition;
    bool mStarted = false;  // the new thread has signalled; guarded by mMutex
    std::unique_ptr<std::thread> mThread;
};

template <typename T>
class Threads {
public:
    class AThread : public SThread {
    public:
        AThread(Threads<T>* parent, int index) : mParent(parent), mIndex(index) {}

    protected:
        int onThreadLoop() override { return mParent->mOwner->onThreadProc(mIndex); }

    private:
        Threads<T>* mParent;
        int mIndex;
    };

    explicit Threads(T* owner) : mOwner(owner) {}

    // Workers still present are asked to stop and joined, so no thread outlives the
    // object it runs on.
    virtual ~Threads() {
        stopAll();
        waitAll();
    }

    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;

    // True, also when a worker with this index exists already (nothing is started then).
    bool start(int index, int priority, const char* name) {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        if (mWorkers.count(index) != 0) {
            return true;
        }
        auto worker = std::make_unique<AThread>(this, index);
        AThread* raw = worker.get();
        mWorkers[index] = std::move(worker);
        try {
            raw->start(priority, name);
        } catch (...) {
            mWorkers.erase(index);
            throw;
        }
        return true;
    }

    void stop(int index) {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        auto it = mWorkers.find(index);
        if (it != mWorkers.end()) {
            it->second->stop();
        }
    }

    // Joins with the lock released: a worker may call isRunning() on its own Threads.
    void wait(int index) {
        std::unique_ptr<AThread> worker;
        {
            std::lock_guard<std::recursive_mutex> lock(mMutex);
            auto it = mWorkers.find(index);
            if (it == mWorkers.end()) {
                return;
            }
            worker = std::move(it->second);
            mWorkers.erase(it);
        }
        worker->wait();
    }

    bool isRunning(int index) {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        auto it = mWorkers.find(index);
        return it != mWorkers.end() && it->second->isRunning();
    }

    // True when stop was requested for the worker, or there is no such worker. Lets a
    // procedure end on request.
    bool isStop(int index) {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        auto it = mWorkers.find(index);
        return it == mWorkers.end() || it->second->isStop();
    }

    void stopAll() {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        for (auto& entry : mWorkers) {
            entry.second->stop();
        }
    }

    // Takes workers out in ascending index order and joins each with the lock released.
    void waitAll() {
        for (;;) {
            std::unique_ptr<AThread> worker;
            {
                std::lock_guard<std::recursive_mutex> lock(mMutex);
                if (mWorkers.empty()) {
                    return;
                }
                auto it = mWorkers.begin();
                worker = std::move(it->second);
                mWorkers.erase(it);
            }
            worker->wait();
        }
    }

private:
    T* mOwner;
    std::map<int, std::unique_ptr<AThread>> mWorkers;
    std::recursive_mutex mMutex;
};
