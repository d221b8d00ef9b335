#include "core/http/accept_guard.h"

#include <easylogging++.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/foundation/logthrottle.h"

namespace Network {

namespace {

// The guard of the calling thread's listener: libevent hands the error callback the
// listener's own argument (its evhttp), not ours.
thread_local AcceptGuard* tGuard = nullptr;

// One descriptor the process keeps open, while any listener is guarded, so that it can still
// accept (and close) a connection when all others are used up.
class Reserve {
public:
    static Reserve& Instance() {
        static Reserve reserve;
        return reserve;
    }
    // A guard starts or ends: the first takes the descriptor (while descriptors are to be
    // had), the last gives it back.
    void Hold() {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mHolders++ == 0) {
            mFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
    }
    void Let() {
        std::lock_guard<std::mutex> lock(mMutex);
        if (--mHolders == 0 && mFd >= 0) {
            ::close(mFd);
            mFd = -1;
        }
    }
    // Accepts the connection at the head of `listener`'s queue and closes it at once; true
    // when there was one.
    bool DropOne(evutil_socket_t listener) {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mFd >= 0) {
            ::close(mFd);
        }
        const int dropped = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (dropped >= 0) {
            ::close(dropped);
        }
        mFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        return dropped >= 0;
    }

private:
    Reserve() = default;
    std::mutex mMutex;
    int mHolders = 0;
    int mFd = -1;
};

// Once per 10 s, with how many failures there were since the last line.
LogThrottle& Failures() {
    static LogThrottle throttle(1, 0.1);
    return throttle;
}

}  // namespace

AcceptGuard::AcceptGuard(event_base* base, evconnlistener* listener) : mListener(listener) {
    Reserve::Instance().Hold();
    mResume = event_new(base, -1, 0, &AcceptGuard::OnResume, this);
    evconnlistener_set_error_cb(mListener, &AcceptGuard::OnError);
    tGuard = this;
}

AcceptGuard::~AcceptGuard() {
    Reserve::Instance().Let();
    if (tGuard == this) {
        tGuard = nullptr;
    }
    if (mResume != nullptr) {
        event_free(mResume);
    }
}

void AcceptGuard::Detach() {
    if (mResume != nullptr) {
        (void)event_del(mResume);
    }
    mListener = nullptr;
}

void AcceptGuard::NoteAccepted() {
    if (tGuard != nullptr) {
        tGuard->mPause = kFirstPause;
    }
}

void AcceptGuard::OnError(evconnlistener*, void*) {
    const int error = EVUTIL_SOCKET_ERROR();
    if (tGuard != nullptr) {
        tGuard->Failed(error);
    }
}

void AcceptGuard::Failed(int error) {
    if (mListener == nullptr) {
        return;
    }
    const bool outOfDescriptors = error == EMFILE || error == ENFILE;
    const bool dropped = outOfDescriptors && Reserve::Instance().DropOne(
                                                 evconnlistener_get_fd(mListener));
    uint64_t leftOut = 0;
    if (Failures().admit(leftOut)) {
        LOG(WARNING) << "Could not accept a connection (" << std::strerror(error) << ")"
                     << (dropped ? "; closed it unserved" : "") << "; accepting again in "
                     << mPause.count() << " ms" << LogThrottle::leftOutNote(leftOut);
    }
    if (mResume == nullptr || mPaused) {
        return;
    }
    const timeval pause{static_cast<time_t>(mPause.count() / 1000),
                        static_cast<suseconds_t>(mPause.count() % 1000 * 1000)};
    if (evconnlistener_disable(mListener) == 0 && event_add(mResume, &pause) == 0) {
        mPaused = true;
        mPause = std::min(mPause * 2, kLongestPause);
    } else {
        (void)evconnlistener_enable(mListener);
    }
}

void AcceptGuard::OnResume(evutil_socket_t, short, void* arg) {
    auto* guard = static_cast<AcceptGuard*>(arg);
    guard->mPaused = false;
    if (guard->mListener != nullptr) {
        (void)evconnlistener_enable(guard->mListener);
    }
}

}  // namespace Network
