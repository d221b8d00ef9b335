#include "core/foundation/datasource.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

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

    Mapped map(uint64_t offset, uint64_t size) const override {
        Mapped range;
        static const uint64_t kPage = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
        if (size == 0 || offset > mSize || size > mSize - offset || currentSize() < offset + size) {
            return range;
        }
        const uint64_t first = offset / kPage * kPage;
        const uint64_t length = offset + size - first;
        if (length > SIZE_MAX) {
            return range;
        }
        void* base = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ,
                            MAP_SHARED | MAP_POPULATE, mFd, static_cast<off_t>(first));
        if (base == MAP_FAILED) {
            return range;
        }
        range.base = base;
        range.length = static_cast<size_t>(length);
        range.data = static_cast<const uint8_t*>(base) + (offset - first);
        return range;
    }
    void unmap(const Mapped& range) const override {
        if (range.base != nullptr) {
            ::munmap(range.base, range.length);
        }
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

DataSource::Mapped DataSource::map(uint64_t /*offset*/, uint64_t /*size*/) const {
    return Mapped();
}

void DataSource::unmap(const Mapped& /*range*/) const {}

std::unique_ptr<DataSource> DataSource::openFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd < 0 ? nullptr : fromDescriptor(fd);
}

std::unique_ptr<DataSource> DataSource::fromDescriptor(int fd) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return nullptr;
    }
    return std::make_unique<FileSource>(fd, static_cast<uint64_t>(info.st_size));
}

std::unique_ptr<DataSource> DataSource::fromMemory(const uint8_t* data, size_t size) {
    return std::make_unique<MemorySource>(data, size);
}
