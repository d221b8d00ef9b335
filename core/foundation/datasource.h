#pragma once
// DataSource: positioned reads of a file's bytes (pread on a descriptor, or memory that the
// caller keeps alive). Owned by the reader of one file (an MP4 or Matroska reader). Reads keep
// no position, so any number of threads may read at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class DataSource {
public:
    virtual ~DataSource() = default;
    // The size when the source was opened: reads stay within it.
    virtual uint64_t size() const = 0;
    // The size now: less than size() when the file was cut short since.
    virtual uint64_t currentSize() const { return size(); }
    // Reads exactly size bytes at offset; false when they are not all there.
    [[nodiscard]] virtual bool readAt(uint64_t offset, void* out, size_t size) const = 0;
    // Bytes of the file in memory without a copy: [offset, offset + size) mapped read-only
    // with its pages faulted in at once (one call, instead of a fault a page), until
    // unmap(range). A page of a file cut short since raises SIGBUS: read it only within
    // readMapped() (mappedread.h). data is null when the bytes cannot be had this way (not all
    // in the file now, or no mapping to be had); read them with readAt then.
    struct Mapped {
        const uint8_t* data = nullptr;
        void* base = nullptr;  // what unmap releases
        size_t length = 0;
    };
    [[nodiscard]] virtual Mapped map(uint64_t offset, uint64_t size) const;
    virtual void unmap(const Mapped& range) const;

    // Opens a file read-only; null when it cannot be opened or is not a regular file.
    [[nodiscard]] static std::unique_ptr<DataSource> openFile(const std::string& path);
    // Reads the open file fd, which it then owns (and closes, also when it returns null);
    // null when fd is not a regular file.
    [[nodiscard]] static std::unique_ptr<DataSource> fromDescriptor(int fd);
    // Reads from memory that must outlive the source.
    static std::unique_ptr<DataSource> fromMemory(const uint8_t* data, size_t size);
};
