// Self-pipe for SIGINT/SIGTERM: the handler only writes one byte, which is async-signal-safe.
#include "app/ZovMediaServerApp/TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zovapp {
namespace {

volatile sig_atomic_t gWriteFd = -1;

void onSignal(int signo) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    if (gWriteFd >= 0) {
        // A full pipe already holds a wake-up; losing this byte changes nothing.
        (void)!write(gWriteFd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    mReadFd = fds[0];
    gWriteFd = fds[1];
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &mOldInt);
    sigaction(SIGTERM, &action, &mOldTerm);
}

TerminationSignals::~TerminationSignals() {
    if (mReadFd < 0) {
        return;
    }
    sigaction(SIGINT, &mOldInt, nullptr);
    sigaction(SIGTERM, &mOldTerm, nullptr);
    const int writeFd = gWriteFd;
    gWriteFd = -1;
    close(writeFd);
    close(mReadFd);
}

int TerminationSignals::take() {
    int last = 0;
    unsigned char bytes[16];
    ssize_t count;
    while ((count = read(mReadFd, bytes, sizeof bytes)) > 0) {
        last = bytes[count - 1];
    }
    return last;
}

}  // namespace zovapp
