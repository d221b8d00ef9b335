#include "mediaserver/web/ZOVFileDetails.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <utility>

#include "core/demux/ZOVIDemuxer.h"
#include "core/foundation/constants.h"
#include "core/foundation/datasource.h"
#include "mediaserver/common/ZOVPathText.h"
#include "mediaserver/system/ZOVDirectoryListing.h"

namespace {

const char kModifiedKey[] = "modified";

std::string fileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ZOVFileDetails::ZOVFileDetails()
    : mPathCheck([](const std::string& requested, ZOVOpenedPath& opened) {
          opened.descriptor.reset(
              ::open(requested.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
          opened.resolved = requested;
          return opened.descriptor.valid() && fstat(opened.descriptor.get(), &opened.facts) == 0 &&
                 S_ISREG(opened.facts.st_mode);
      }) {}

void ZOVFileDetails::setPathCheck(PathCheck check) {
    MutexLock lock(mLock);
    mPathCheck = std::move(check);
}

void ZOVFileDetails::setOpenBudget(std::chrono::milliseconds budget) {
    MutexLock lock(mLock);
    mOpenBudget = budget;
}

bool ZOVFileDetails::cached(const std::string& resolved, Known& known) {
    MutexLock lock(mLock);
    const auto found = mKnown.find(resolved);
    if (found == mKnown.end() || found->second.size != known.size ||
        found->second.modifiedNs != known.modifiedNs) {
        return false;
    }
    known = found->second;
    return true;
}

void ZOVFileDetails::keep(const std::string& resolved, const Known& known) {
    MutexLock lock(mLock);
    if (mKnown.size() >= kMaxCached) {
        mKnown.clear();
    }
    mKnown[resolved] = known;
}

uint64_t ZOVFileDetails::readDuration(const std::string& path, FileDescriptor file) {
    std::unique_ptr<ZOVIDemuxer> demuxer(ZOVIDemuxer::createInstance());
    demuxer->setUri(path);
    if (demuxer->openSource(DataSource::fromDescriptor(file.release())) != ZOV_SUCCESS) {
        return 0;
    }
    return demuxer->getMediaInfo().duration();
}

std::string ZOVFileDetails::describe(const std::vector<std::string>& paths) {
    PathCheck pathCheck;
    std::chrono::milliseconds openBudget;
    {
        MutexLock lock(mLock);
        pathCheck = mPathCheck;
        openBudget = mOpenBudget;
    }
    const auto started = std::chrono::steady_clock::now();
    bool opened = false;
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.StartObject();
    writer.Key("data");
    writer.StartArray();
    size_t answered = 0;
    for (const std::string& path : paths) {
        if (answered == kMaxPaths) {
            break;
        }
        std::string bytes;
        ZOVOpenedPath file;
        const bool readable = ZOVPathText::fromClient(path, bytes) && pathCheck(bytes, file) &&
                              ZOVDirectoryListing::isListedFileName(fileName(file.resolved));
        const struct stat& info = file.facts;
        Known known;
        if (readable) {
            known.size = static_cast<uint64_t>(info.st_size);
            known.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                               info.st_mtim.tv_nsec;
            if (!cached(file.resolved, known)) {
                if (opened && std::chrono::steady_clock::now() - started >= openBudget) {
                    break;
                }
                opened = true;
                known.durationMs = readDuration(file.resolved, std::move(file.descriptor));
                keep(file.resolved, known);
            }
        }
        ++answered;
        writer.StartObject();
        // As asked, made valid UTF-8 when it was not.
        const std::string shown = ZOVPathText::toClient(path);
        writer.Key(MEDIAINFOPATH);
        writer.String(shown.c_str(), static_cast<rapidjson::SizeType>(shown.size()));
        if (readable) {
            writer.Key(MEDIAINFOSIZE);
            writer.Uint64(known.size);
            writer.Key(kModifiedKey);
            writer.Int64(static_cast<int64_t>(info.st_mtim.tv_sec));
            if (known.durationMs > 0) {
                writer.Key(MEDIAINFODURATION);
                writer.Uint64(known.durationMs);
            }
        }
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    return std::string(text.GetString(), text.GetSize());
}
