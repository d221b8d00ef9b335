#pragma once
// AcceptGuard: what one service thread's listener does when accepting a connection fails,
// above all when the process has used up its descriptors (EMFILE). libevent would log the
// failure and try again at once, for ever: the loop spins at full speed and fills the log
// while every client waits. With the guard the thread instead
// - closes the connection waiting at the head of the queue, through a descriptor the process
//   keeps in reserve for that, so that its client sees it closed rather than waiting;
// - stops accepting for a while: 10 ms, doubling up to 1 s while the failures go on, and
//   short again once a connection is accepted;
// - says so in the log at most once per 10 s, with the number of failures meanwhile.
// One per service thread, made and used on that thread only, for the life of its listener.

#include <event2/util.h>

#include <chrono>

struct event;
struct event_base;
struct evconnlistener;

namespace Network {

class AcceptGuard {
public:
    AcceptGuard(event_base* base, evconnlistener* listener);
    ~AcceptGuard();
    AcceptGuard(const AcceptGuard&) = delete;
    AcceptGuard& operator=(const AcceptGuard&) = delete;

    // A connection was accepted on this thread: the next pause starts short again.
    static void NoteAccepted();
    // The listener is about to go (the server stops): nothing of it is touched any more.
    void Detach();

    static constexpr std::chrono::milliseconds kFirstPause{10};
    static constexpr std::chrono::milliseconds kLongestPause{1000};

private:
    static void OnError(evconnlistener* listener, void*);
    static void OnResume(evutil_socket_t, short, void* guard);
    void Failed(int error);

    evconnlistener* mListener;
    event* mResume = nullptr;
    std::chrono::milliseconds mPause = kFirstPause;
    bool mPaused = false;
};

}  // namespace Network
