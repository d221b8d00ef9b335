/*
 * Implements SThread's start handshake, thread body and join. start holds mMutex until the new
 * thread sets mStarted, so when start returns the thread is running and isRunning is already true.
 */
#include "core/foundation/threads.h"

SThread::~SThread() {
    if (mThread && mThread->joinable()) {
        mThread->detach();
    }
}

// mRunning is set before the thread exists, so isRunning stays true from start until onThreadLoop
// returns. If creation throws, both flags are restored.
int SThread::start(int /*priority*/, const char* /*name*/) {
    std::unique_lock<std::mutex> lock(mMutex);
    mStop = false;
    mRunning = true;
    mStarted = false;
    try {
        mThread = std::make_unique<std::thread>(&SThread::runThreadLoop, this);
    } catch (...) {
        mRunning = false;
        mStop = true;
        throw;
    }
    // Waits for the signal itself, not for any wake-up.
    mCondition.wait(lock, [this] { return mStarted; });
    return 0;
}

int SThread::runThreadLoop(void* thread) {
    return static_cast<SThread*>(thread)->threadLoop();
}

// mStarted is set under mMutex so that start's wait predicate cannot miss the notification.
int SThread::threadLoop() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStarted = true;
        mCondition.notify_one();
    }
    const int result = onThreadLoop();
    mRunning = false;
    return result;
}

void SThread::wait() {
    if (mThread && mThread->joinable()) {
        mThread->join();
        mThread.reset();
    }
    while (mRunning) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
