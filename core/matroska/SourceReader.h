#pragma once
// SourceReader: libwebm's parser reads the file through this: positioned reads of a
// DataSource up to a limit (the file's size), buffered a chunk at a time so that the small
// reads of element headers cost one pread per chunk, and skips that read nothing. Counts the
// bytes it read. One parse on one thread; the DataSource must outlive it.

#include <webm/reader.h>
#include <webm/status.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/foundation/datasource.h"

namespace matroska {

// Status codes of our own that stop a parse (libwebm keeps codes <= 0 for itself).
enum StopCode : int32_t {
    kStopAsked = 1,        // a callback has what it wanted
    kStopIoError = 2,      // a read of bytes the file should hold failed
    kStopTruncated = 3,    // an element or frame runs past the end of the file
    kStopInvalid = 4,      // a value no file may hold (a time past the representable range)
    kStopTooLarge = 5,     // a budget was spent
    kStopUnsupported = 6,  // a version newer than this reader reads
};

class SourceReader : public webm::Reader {
public:
    // Reads from position on; nothing at or past limit (clamped to the source's size) exists.
    SourceReader(const DataSource& source, uint64_t position, uint64_t limit, size_t chunk);

    webm::Status Read(std::size_t count, std::uint8_t* buffer, std::uint64_t* got) override;
    webm::Status Skip(std::uint64_t count, std::uint64_t* skipped) override;
    std::uint64_t Position() const override { return mPosition; }

    uint64_t limit() const { return mLimit; }
    uint64_t bytesRead() const { return mBytesRead; }
    // A read of bytes within the limit failed (the file shrank, or an I/O error).
    bool failed() const { return mFailed; }

private:
    const DataSource& mSource;
    uint64_t mPosition;
    uint64_t mLimit;
    size_t mChunk;
    std::vector<uint8_t> mBuffer;
    uint64_t mBufferStart = 0;
    size_t mBufferSize = 0;
    uint64_t mBytesRead = 0;
    bool mFailed = false;
};

}  // namespace matroska
