#include "core/foundation/mappedread.h"

#include <setjmp.h>
#include <signal.h>

#include <mutex>

namespace {

thread_local sigjmp_buf* tReading = nullptr;
struct sigaction gPrevious {};

void onBusError(int signal, siginfo_t* info, void* context) {
    if (tReading != nullptr) {
        sigjmp_buf* reading = tReading;
        tReading = nullptr;
        siglongjmp(*reading, 1);
    }
    // Not a read of a mapping: as the process would have had it.
    if ((gPrevious.sa_flags & SA_SIGINFO) != 0 && gPrevious.sa_sigaction != nullptr) {
        gPrevious.sa_sigaction(signal, info, context);
    } else if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN &&
               gPrevious.sa_handler != nullptr) {
        gPrevious.sa_handler(signal);
    } else {
        ::signal(SIGBUS, SIG_DFL);
        ::raise(SIGBUS);
    }
}

void installHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = &onBusError;
        // Not blocked while handled: the handler leaves by a jump that restores no mask.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        (void)sigaction(SIGBUS, &action, &gPrevious);
    });
}

}  // namespace

bool readMapped(void (*work)(void* context), void* context) {
    installHandler();
    sigjmp_buf reading;
    // Without saving the signal mask, which would take a system call each time.
    if (sigsetjmp(reading, 0) != 0) {
        return false;
    }
    tReading = &reading;
    work(context);
    tReading = nullptr;
    return true;
}
