#pragma once
// Turns SIGINT and SIGTERM into a readable file descriptor so that the main loop can end
// cleanly instead of being killed mid-way. One instance per process, made on the main thread;
// the previous handlers come back when it is destroyed.

#include <csignal>

namespace zovapp {

class TerminationSignals {
public:
    TerminationSignals();
    ~TerminationSignals();

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Readable once a signal has arrived; -1 when the pipe could not be made.
    int fd() const { return mReadFd; }
    // The last signal that arrived (0 for none); empties the pipe.
    int take();

private:
    int mReadFd = -1;
    struct sigaction mOldInt {};
    struct sigaction mOldTerm {};
};

}  // namespace zovapp
