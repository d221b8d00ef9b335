#include "mediaserver/ZOVFileDetails.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>

#include <memory>
#include <utility>

#include "core/demux/ZOVIDemuxer.h"
#include "core/foundation/constants.h"
#include "mediaserver/ZOVDirectoryListing.h"

namespace {

const char kModifiedKey[] = "modified";

std::string fileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ZOVFileDetails::ZOVFileDetails()
    : mPathCheck([](const std::string& requested, std::string& resolved) {
          resolved = requested;
          return true;
      }) {}

void ZOVFileDetails::setPathCheck(PathCheck check) {
    std::lock_guard<std::mutex> lock(mLock);
    mPathCheck = std::move(check);
}

void ZOVFileDetails::setOpenBudget(std::chrono::milliseconds budget) {
    std::lock_guard<std::mutex> lock(mLock);
    mOpenBudget = budget;
}

uint64_t ZOVFileDetails::readDuration(const std::string& path) {
    std::unique_ptr<ZOVIDemuxer> demuxer(ZOVIDemuxer::createInstance());
    demuxer->setUri(path);
    if (demuxer->open() != ZOV_SUCCESS) {
        return 0;
    }
    return demuxer->getMediaInfo().duration();
}

std::string ZOVFileDetails::describe(const std::vector<std::string>& paths) {
    std::lock_guard<std::mutex> lock(mLock);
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
        std::string resolved;
        struct stat info {};
        const bool readable = mPathCheck(path, resolved) &&
                              ZOVDirectoryListing::isListedFileName(fileName(resolved)) &&
                              stat(resolved.c_str(), &info) == 0 && S_ISREG(info.st_mode);
        Known known;
        if (readable) {
            known.size = static_cast<uint64_t>(info.st_size);
            known.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                               info.st_mtim.tv_nsec;
            const auto cached = mKnown.find(resolved);
            if (cached != mKnown.end() && cached->second.size == known.size &&
                cached->second.modifiedNs == known.modifiedNs) {
                known = cached->second;
            } else {
                if (opened && std::chrono::steady_clock::now() - started >= mOpenBudget) {
                    break;
                }
                opened = true;
                known.durationMs = readDuration(resolved);
                if (mKnown.size() >= kMaxCached) {
                    mKnown.clear();
                }
                mKnown[resolved] = known;
            }
        }
        ++answered;
        writer.StartObject();
        writer.Key(MEDIAINFOPATH);
        writer.String(path.c_str(), static_cast<rapidjson::SizeType>(path.size()));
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
