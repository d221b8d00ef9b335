#pragma once
// ZOVFileDetails: what the web page shows beside each file of a folder (size, modification
// time, duration) for a list of paths, as JSON (valid UTF-8: paths in the form of
// ZOVPathText). Everything is read from the file the path check opened. A duration comes
// from reading that file the way a VOD channel does (it costs the file's movie box) and is
// kept by resolved path while the file's size and time stay the same. Owned by the web service; any number of threads may describe at
// once: its lock guards the cache and the settings, never a file being read.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/foundation/mutex.h"
#include "mediaserver/shares/ZOVSharedFolders.h"

class ZOVFileDetails {
public:
    // Decides whether a requested path (as bytes) may be read, and opens the regular file it
    // names: true with `opened` set, or false to answer the path like a missing file.
    using PathCheck = std::function<bool(const std::string& requested, ZOVOpenedPath& opened)>;

    // Paths answered per request at most; the rest are left out of the answer.
    static constexpr size_t kMaxPaths = 100;
    // Durations kept at most; the cache starts again empty when it is full.
    static constexpr size_t kMaxCached = 10000;
    // Opening files stops once a request has spent this long on it (at least one file is
    // opened), so that a screenful of long films never holds the server for long.
    static constexpr std::chrono::milliseconds kDefaultOpenBudget{150};

    ZOVFileDetails();

    // The default check opens every regular file as given.
    void setPathCheck(PathCheck check) EXCLUDES(mLock);
    void setOpenBudget(std::chrono::milliseconds budget) EXCLUDES(mLock);

    // {"data":[{"path":p,"size":bytes,"modified":seconds since 1970,"duration":ms},...]}
    // with one object per path answered, in the order asked. A path that is refused, missing,
    // not a regular file or not named like a listed MP4 file has "path" alone; a file that
    // cannot be read as MP4 (or lasts 0 ms) has no "duration". Paths not reached within the
    // open budget are left out: the caller asks for them again.
    [[nodiscard]] std::string describe(const std::vector<std::string>& paths) EXCLUDES(mLock);

private:
    struct Known {
        uint64_t size = 0;
        int64_t modifiedNs = 0;
        uint64_t durationMs = 0;  // 0: the file could not be read as MP4
    };

    // The duration in milliseconds of the open file (which it closes), 0 when it cannot be
    // read as MP4; `path` names it in the log.
    static uint64_t readDuration(const std::string& path, FileDescriptor file);

    // The known facts of a file whose size and time are still those of known; false when
    // none are kept.
    bool cached(const std::string& resolved, Known& known) EXCLUDES(mLock);
    void keep(const std::string& resolved, const Known& known) EXCLUDES(mLock);

    Mutex mLock;
    PathCheck mPathCheck GUARDED_BY(mLock);
    std::chrono::milliseconds mOpenBudget GUARDED_BY(mLock) = kDefaultOpenBudget;
    std::unordered_map<std::string, Known> mKnown GUARDED_BY(mLock);  // by resolved path
};
