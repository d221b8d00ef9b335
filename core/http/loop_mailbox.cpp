#include "core/http/loop_mailbox.h"

#include <event2/event.h>

namespace Network {

LoopMailbox::LoopMailbox(event_base* base, Deliver deliver)
    : mWake(event_new(base, -1, 0, &LoopMailbox::OnWake, this)), mDeliver(std::move(deliver)) {}

LoopMailbox::~LoopMailbox() {
    Close();
}

bool LoopMailbox::Post(evhttp_request* request, Reply reply) {
    {
        MutexLock lock(mMutex);
        if (!mClosed && mWake != nullptr) {
            const bool wake = mWaiting.empty();
            mWaiting.emplace_back(request, std::move(reply));
            if (wake) {
                // Thread-safe: every base of the process is made thread-aware.
                event_active(mWake, EV_READ, 0);
            }
            return true;
        }
    }
    return false;  // the reply, with whatever it holds, goes here, outside the lock
}

void LoopMailbox::OnWake(evutil_socket_t, short, void* mailbox) {
    static_cast<LoopMailbox*>(mailbox)->DeliverWaiting();
}

void LoopMailbox::DeliverWaiting() {
    std::vector<std::pair<evhttp_request*, Reply>> waiting;
    {
        MutexLock lock(mMutex);
        waiting.swap(mWaiting);
    }
    for (auto& entry : waiting) {
        mDeliver(entry.first, std::move(entry.second));
    }
}

void LoopMailbox::Close() {
    std::vector<std::pair<evhttp_request*, Reply>> dropped;
    event* wake = nullptr;
    {
        MutexLock lock(mMutex);
        mClosed = true;
        dropped.swap(mWaiting);
        wake = mWake;
        mWake = nullptr;
    }
    if (wake != nullptr) {
        event_free(wake);
    }
}

}  // namespace Network
