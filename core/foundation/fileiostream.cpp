#include "core/foundation/fileiostream.h"

#include <sys/stat.h>
#include <sys/types.h>

FileIOStream::FileIOStream(ByteOrder order) : IOStream(order) {}

FileIOStream::~FileIOStream() {
    close();
}

bool FileIOStream::open(const char* path, int mode) {
    close();
    mFileName = path != nullptr ? path : "";
    const char* fopenMode = _openMode2fopenMode(mode, path);
    if (path == nullptr || fopenMode == nullptr) {
        return false;
    }
    mFile = std::fopen(path, fopenMode);
    return mFile != nullptr;
}

void FileIOStream::close() {
    if (mFile != nullptr) {
        // Nothing to report to: a caller who needs to know that buffered bytes reached the
        // disk calls flush() first.
        static_cast<void>(std::fclose(mFile));
        mFile = nullptr;
    }
}

bool FileIOStream::flush() {
    return mFile != nullptr && std::fflush(mFile) == 0;
}

long long FileIOStream::read(char* buffer, long long length) {
    if (mFile == nullptr || buffer == nullptr || length < 0) {
        setReadOk(false);
        return -1;
    }
    const size_t count = std::fread(buffer, 1, static_cast<size_t>(length), mFile);
    setReadOk(count == static_cast<size_t>(length));
    return static_cast<long long>(count);
}

long long FileIOStream::write(const char* buffer, long long length) {
    if (mFile == nullptr || buffer == nullptr || length < 0) {
        setWriteOk(false);
        return -1;
    }
    const size_t count = std::fwrite(buffer, 1, static_cast<size_t>(length), mFile);
    setWriteOk(count == static_cast<size_t>(length));
    return static_cast<long long>(count);
}

bool FileIOStream::seek(long long position) {
    return mFile != nullptr && fseeko(mFile, static_cast<off_t>(position), SEEK_SET) == 0;
}

bool FileIOStream::seekToBegin() {
    return seek(0);
}

bool FileIOStream::seekToEnd() {
    return mFile != nullptr && fseeko(mFile, 0, SEEK_END) == 0;
}

bool FileIOStream::skip(long long count) {
    return mFile != nullptr && fseeko(mFile, static_cast<off_t>(count), SEEK_CUR) == 0;
}

long long FileIOStream::pos() {
    return mFile != nullptr ? static_cast<long long>(ftello(mFile)) : -1;
}

long long FileIOStream::size() {
    const long long position = pos();
    if (position < 0 || fseeko(mFile, 0, SEEK_END) != 0) {
        return -1;
    }
    const long long end = static_cast<long long>(ftello(mFile));
    if (fseeko(mFile, static_cast<off_t>(position), SEEK_SET) != 0) {
        return -1;
    }
    return end;
}

bool FileIOStream::atEnd() {
    const long long position = pos();
    return position < 0 || position >= size();
}

const char* FileIOStream::_openMode2fopenMode(int mode, const char* path) {
    const bool read = (mode & ModeRead) != 0;
    const bool write = (mode & ModeWrite) != 0;
    const bool truncate = (mode & ModeTruncate) != 0;
    if ((mode & ModeAppend) != 0) {
        return read ? "ab+" : "ab";
    }
    if (write) {
        if (!read) {
            return "wb";
        }
        if (truncate) {
            return "wb+";
        }
        struct stat info {};
        const bool exists = path != nullptr && stat(path, &info) == 0;
        return exists ? "rb+" : "wb+";
    }
    if (read && !truncate) {
        return "rb";
    }
    return nullptr;
}
