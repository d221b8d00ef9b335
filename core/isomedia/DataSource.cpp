#include "core/isomedia/DataSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace isomedia {
namespace {

class FileSource : public DataSource {
public:
    FileSource(int fd, uint64_t size) : mFd(fd), mSize(size) {}
    ~FileSource() override { ::close(mFd); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    uint64_t size() const override { return mSize; }
    uint64_t currentSize() const override {
        struct stat info {};
        if (::fstat(mFd, &info) != 0 || info.st_size < 0) {
            return 0;
        }
        return std::min(mSize, static_cast<uint64_t>(info.st_size));
    }
    bool readAt(uint64_t offset, void* out, size_t size) const override {
        if (offset > mSize || size > mSize - offset) {
            return false;
        }
        auto* bytes = static_cast<uint8_t*>(out);
        while (size > 0) {
            const ssize_t got = ::pread(mFd, bytes, size, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            bytes += got;
            size -= static_cast<size_t>(got);
            offset += static_cast<uint64_t>(got);
        }
        return true;
    }

private:
    int mFd;  // owned
    uint64_t mSize;
};

class MemorySource : public DataSource {
public:
    MemorySource(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    uint64_t size() const override { return mSize; }
    bool readAt(uint64_t offset, void* out, size_t size) const override {
        if (offset > mSize || size > mSize - offset) {
            return false;
        }
        if (size > 0) {
            std::memcpy(out, mData + offset, size);
        }
        return true;
    }

private:
    const uint8_t* mData;
    size_t mSize;
};

}  // namespace

IsoResult DataSource::openFile(const std::string& path, std::unique_ptr<DataSource>& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return IsoResult::IoError;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return IsoResult::IoError;
    }
    out = std::make_unique<FileSource>(fd, static_cast<uint64_t>(info.st_size));
    return IsoResult::Ok;
}

std::unique_ptr<DataSource> DataSource::fromMemory(const uint8_t* data, size_t size) {
    return std::make_unique<MemorySource>(data, size);
}

}  // namespace isomedia
