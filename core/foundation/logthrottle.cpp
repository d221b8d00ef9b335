#include "core/foundation/logthrottle.h"

#include <algorithm>

LogThrottle::LogThrottle(double burst, double perSecond)
    : mBurst(burst), mPerSecond(perSecond), mTokens(burst) {}

bool LogThrottle::admit(Clock::time_point now, uint64_t& leftOut) {
    MutexLock lock(mMutex);
    if (mStarted && now > mLast) {
        const double seconds = std::chrono::duration<double>(now - mLast).count();
        mTokens = std::min(mBurst, mTokens + seconds * mPerSecond);
    }
    if (!mStarted || now > mLast) {
        mLast = now;
    }
    mStarted = true;
    if (mTokens < 1.0) {
        ++mLeftOut;
        return false;
    }
    mTokens -= 1.0;
    leftOut = mLeftOut;
    mLeftOut = 0;
    return true;
}

std::string LogThrottle::leftOutNote(uint64_t leftOut) {
    if (leftOut == 0) {
        return std::string();
    }
    return " (" + std::to_string(leftOut) + " more like it left out since the last one)";
}
