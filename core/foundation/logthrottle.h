#pragma once
// LogThrottle: how many lines of one kind the log takes, so that a client repeating what is
// refused (or an error that repeats by the thousand a second) cannot fill the disk: a burst
// of `burst` lines at once, then `perSecond` lines a second. The lines held back are counted,
// and the next line written says how many (leftOutNote). Each kind of line keeps one throttle
// for the life of the process (a function-local static); any thread may ask it.

#include <chrono>
#include <cstdint>
#include <string>

#include "core/foundation/mutex.h"

class LogThrottle {
public:
    using Clock = std::chrono::steady_clock;

    LogThrottle(double burst, double perSecond);
    LogThrottle(const LogThrottle&) = delete;
    LogThrottle& operator=(const LogThrottle&) = delete;

    // True when a line may be written now; `leftOut` then holds the lines held back since
    // the last one written. False (the line is counted) when the kind has spent its share.
    [[nodiscard]] bool admit(uint64_t& leftOut) EXCLUDES(mMutex) {
        return admit(Clock::now(), leftOut);
    }
    [[nodiscard]] bool admit(Clock::time_point now, uint64_t& leftOut) EXCLUDES(mMutex);

    // " (12 more like it left out since the last one)", or "" for 0: the end of the line
    // written after some were held back.
    static std::string leftOutNote(uint64_t leftOut);

private:
    const double mBurst;
    const double mPerSecond;
    Mutex mMutex;
    double mTokens GUARDED_BY(mMutex);
    Clock::time_point mLast GUARDED_BY(mMutex);
    bool mStarted GUARDED_BY(mMutex) = false;
    uint64_t mLeftOut GUARDED_BY(mMutex) = 0;
};
