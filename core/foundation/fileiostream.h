#pragma once
// FileIOStream: an IOStream over a C stdio file with 64-bit offsets.
// Owns its open file and closes it when it is closed, reopened or destroyed. A stream
// belongs to one thread at a time.

#include <cstdio>
#include <string>

#include "core/foundation/iostream.h"

class FileIOStream : public IOStream {
public:
    // Bits of the open mode; append takes precedence over the others.
    enum OpenMode { ModeRead = 1, ModeWrite = 2, ModeAppend = 4, ModeTruncate = 8 };

    explicit FileIOStream(ByteOrder order);
    FileIOStream(const FileIOStream&) = delete;
    FileIOStream& operator=(const FileIOStream&) = delete;
    ~FileIOStream() override;

    // Closes any open file, remembers path and opens it; false when the mode has no C form
    // or the C library refuses.
    [[nodiscard]] bool open(const char* path, int mode);
    void close();
    [[nodiscard]] bool isOpen() const { return mFile != nullptr; }
    [[nodiscard]] const std::string& getFileName() const { return mFileName; }
    bool flush();

    // Set read-ok / write-ok only when the whole length was transferred.
    long long read(char* buffer, long long length) override;
    long long write(const char* buffer, long long length) override;
    using IOStream::write;

    bool seek(long long position) override;
    bool seekToBegin() override;
    bool seekToEnd() override;
    bool skip(long long count) override;
    // -1 without an open file.
    long long pos() override;
    // The file's length; the position is restored afterwards. -1 without an open file.
    long long size() override;
    bool atEnd() override;

    // The C open mode for a bit set of OpenMode, or null when there is none. Read and write
    // without truncate keep an existing file ("rb+") and create a missing one ("wb+").
    [[nodiscard]] static const char* _openMode2fopenMode(int mode, const char* path);

private:
    std::FILE* mFile = nullptr;  // owned
    std::string mFileName;
};
