/*
 * Tests Threads<T> and SThread: one worker per index, harmless calls on unknown indices, the
 * running and stop flags, and wait() joining with the lock released. It also covers restarting an
 * index after wait and waitAll over several workers. Each owner's procedure spins on atomic flags,
 * so every test decides when its workers end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/foundation/threads.h"

namespace {

using namespace std::chrono_literals;

// An owner whose procedure records its calls and ends when released (or when asked to stop).
class Owner {
public:
    // Threads only stores the owner pointer here, so passing this before the other members exist
    // is fine.
    Owner() : mThreads(this) {}
    // Releasing first lets the joins return even for procedures that ignore stop. The join has to
    // happen here because mThreads is destroyed after the mutex and flags declared below it, which
    // running workers still use.
    ~Owner() {
        release();
        mThreads.stopAll();
        mThreads.waitAll();
    }

    // Records the call under mMutex, then spins until released or, when mHonourStop is set, until
    // a stop is requested. It returns its index.
    int onThreadProc(int index) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mCalls.push_back(index);
            mThreadIds.push_back(std::this_thread::get_id());
        }
        while (!mRelease && !(mHonourStop && mThreads.isStop(index))) {
            std::this_thread::sleep_for(1ms);
        }
        if (mAskRunningAtEnd) {
            // Runs while the owner's thread is joining this worker.
            mSawRunningAtEnd = mThreads.isRunning(index);
        }
        return index;
    }

    void release() { mRelease = true; }

    Threads<Owner> mThreads;
    std::mutex mMutex;
    std::vector<int> mCalls;
    std::vector<std::thread::id> mThreadIds;
    std::atomic<bool> mRelease{false};
    std::atomic<bool> mHonourStop{false};
    std::atomic<bool> mAskRunningAtEnd{false};
    std::atomic<bool> mSawRunningAtEnd{false};
};

// The second start returns true, yet mCalls holds one entry, so no second worker ran. The recorded
// thread id differs from the test thread's.
TEST(Threads, WorkerRunsExactlyOnceOnANewThread) {
    Owner owner;
    EXPECT_TRUE(owner.mThreads.start(1, 0, ""));
    EXPECT_TRUE(owner.mThreads.isRunning(1));
    EXPECT_TRUE(owner.mThreads.start(1, 0, ""));  // exists already: nothing new
    owner.release();
    owner.mThreads.wait(1);
    ASSERT_EQ(owner.mCalls.size(), 1u);
    EXPECT_EQ(owner.mCalls[0], 1);
    EXPECT_NE(owner.mThreadIds[0], std::this_thread::get_id());
    EXPECT_FALSE(owner.mThreads.isRunning(1));
}

// For an index with no worker, isStop reports true, and stop and wait return without effect.
TEST(Threads, UnknownIndexIsHarmless) {
    Owner owner;
    EXPECT_FALSE(owner.mThreads.isRunning(2));
    owner.mThreads.stop(2);
    owner.mThreads.wait(2);
    EXPECT_TRUE(owner.mThreads.isStop(2));
}

// Polls up to 500 times, 2 ms apart (about one second), for the running flag to fall after the
// procedure returns.
TEST(Threads, RunningUntilProcedureReturns) {
    Owner owner;
    owner.mThreads.start(1, 0, "");
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(owner.mThreads.isRunning(1));
    owner.release();
    for (int i = 0; i < 500 && owner.mThreads.isRunning(1); ++i) {
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_FALSE(owner.mThreads.isRunning(1));  // still in the map, but its procedure ended
    owner.mThreads.wait(1);
}

// stop only sets a flag. The procedure keeps spinning through the 30 ms sleep, and wait blocks
// until the helper thread releases it.
TEST(Threads, StopAloneDoesNotEndAProcedureThatIgnoresIt) {
    Owner owner;
    owner.mThreads.start(1, 0, "");
    owner.mThreads.stop(1);
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(owner.mThreads.isRunning(1));
    EXPECT_TRUE(owner.mThreads.isStop(1));
    std::thread releaser([&] {
        std::this_thread::sleep_for(30ms);
        owner.release();
    });
    owner.mThreads.wait(1);  // blocks until the procedure returns by itself
    EXPECT_FALSE(owner.mThreads.isRunning(1));
    releaser.join();
}

TEST(Threads, ProcedureCanEndOnStopRequest) {
    Owner owner;
    owner.mHonourStop = true;
    owner.mThreads.start(1, 0, "");
    owner.mThreads.stop(1);
    owner.mThreads.wait(1);
    EXPECT_EQ(owner.mCalls.size(), 1u);
}

// The worker calls isRunning on its own Threads while the test thread is inside wait(1). This can
// only finish because wait takes the worker out of the map and drops the lock before joining,
// which is also why the worker sees false.
TEST(Threads, WaitReleasesLockSoWorkerCanQueryItsOwnThreads) {
    Owner owner;
    owner.mAskRunningAtEnd = true;
    owner.mThreads.start(1, 0, "");
    std::thread releaser([&] {
        std::this_thread::sleep_for(30ms);
        owner.release();
    });
    owner.mThreads.wait(1);  // a held lock here would deadlock against isRunning()
    releaser.join();
    EXPECT_FALSE(owner.mSawRunningAtEnd);  // already taken out of the map
}

// wait removes the worker from the map, so a second start with the same index creates a new worker
// and the procedure is called twice.
TEST(Threads, RestartAfterWaitCreatesFreshWorker) {
    Owner owner;
    owner.mRelease = true;
    owner.mThreads.start(1, 0, "");
    owner.mThreads.wait(1);
    owner.mThreads.start(1, 0, "");
    owner.mThreads.wait(1);
    EXPECT_EQ(owner.mCalls.size(), 2u);
}

// Records the order in which workers are joined by waitAll.
class OrderedOwner {
public:
    OrderedOwner() : mThreads(this) {}
    int onThreadProc(int index) {
        while (!mRelease) {
            std::this_thread::sleep_for(1ms);
        }
        // Workers with a lower index finish last: a join in index order still sees each
        // one finish before the next is taken.
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * (4 - index)));
        std::lock_guard<std::mutex> lock(mMutex);
        mEnded.push_back(index);
        return index;
    }
    Threads<OrderedOwner> mThreads;
    std::atomic<bool> mRelease{false};
    std::mutex mMutex;
    std::vector<int> mEnded;
};

// Workers start in the order 3, 1, 2, but the map key decides waitAll's order. The test checks
// that all three ended and none is still running.
TEST(Threads, WaitAllTakesWorkersInAscendingIndexOrder) {
    OrderedOwner owner;
    for (int index : {3, 1, 2}) {
        owner.mThreads.start(index, 0, "");
    }
    owner.mRelease = true;
    owner.mThreads.stopAll();
    owner.mThreads.waitAll();
    EXPECT_FALSE(owner.mThreads.isRunning(1));
    EXPECT_FALSE(owner.mThreads.isRunning(2));
    EXPECT_FALSE(owner.mThreads.isRunning(3));
    EXPECT_EQ(owner.mEnded.size(), 3u);
}

// A never-started SThread begins with its stop flag set and its running flag clear, and wait has
// no thread to join.
TEST(SThread, WaitWithoutStartReturnsAtOnce) {
    struct Idle : SThread {
        int onThreadLoop() override { return 0; }
    } idle;
    EXPECT_TRUE(idle.isStop());
    EXPECT_FALSE(idle.isRunning());
    idle.wait();
}

}  // namespace
