// Host program: runs the media server behind a tray icon, a terminal menu, or headless.
#include <easylogging++.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "app/ZovMediaServerApp/AppDelegate.h"
#include "app/ZovMediaServerApp/AppSettings.h"
#include "app/ZovMediaServerApp/CommandLine.h"
#include "app/ZovMediaServerApp/LinuxPlatform.h"
#include "core/foundation/logging.h"
#include "core/foundation/standardoutput.h"

namespace {

// The log file rolls over at this size into "<file>.1": at most twice it on disk, whatever
// the clients do.
constexpr uint64_t kLogFileSize = 16 * 1024 * 1024;

}  // namespace

int main(int argc, char** argv) {
    const zovapp::CommandLine line = zovapp::parseCommandLine(argc, argv, std::getenv);
    if (!line.error.empty()) {
        std::fprintf(stderr, "ZovMediaServerApp: %s\n%s", line.error.c_str(),
                     line.usageError ? zovapp::usage().c_str() : "");
        return 2;
    }
    if (line.help) {
        std::fputs(zovapp::usage().c_str(), stdout);
        return 0;
    }
#ifdef __GLIBC__
    // The server handles one request at a time under its own lock, so per-thread allocator
    // arenas buy no parallelism here; each of the four service threads would only keep its
    // own copy of a segment's freed buffers. One arena keeps the resident size down.
    (void)mallopt(M_ARENA_MAX, 1);
    // Segment-sized blocks (some 8 MB for a 6 Mbit/s file, one per reply in flight) come
    // from the heap and are reused while warm, instead of being mapped fresh for each reply
    // and faulted in page by page; with four players that halves the CPU per segment. The
    // server hands the free memory back itself when its channels go idle.
    (void)mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    (void)mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
    // Under a service manager whose journal takes standard error, the journal keeps (and caps)
    // the log: the server's log file would only repeat it, and a copy of each system log line
    // on standard error would show every line twice.
    const char* journal = std::getenv(zovapp::kJournalStreamVariable);
    const bool errorIsJournal = zovapp::isJournalStream(STDERR_FILENO, journal);
    const bool outputIsJournal = zovapp::isJournalStream(STDOUT_FILENO, journal);
    if (errorIsJournal) {
        el::Loggers::reconfigureAllLoggers(el::ConfigurationType::ToFile, "false");
    } else {
        capLogFile(kLogFileSize);
    }
    // Standard output carries the program's own lines (the start-up line, the terminal menu);
    // the server's log, which the logging library also copies to the console, goes to
    // standard error with the program's other log lines.
    std::FILE* output = keepStandardOutput();
    zovapp::LinuxPlatform platform(zovapp::LinuxPlatform::chooseFrontend(output), output,
                                   {!errorIsJournal, !outputIsJournal});
    const zovapp::ServerOptions options = line.server;
    zovapp::AppDelegate delegate(
        platform, [options] { return zovapp::createMediaServer(options); },
        zovapp::productPageURL());
    platform.run([&delegate] { delegate.applicationDidFinishLaunching(); });
    delegate.applicationWillTerminate();
    return delegate.exitStatus();
}
