#pragma once
// Shared helpers of the reader and demuxer tests: fixture paths, temporary files, captured
// log lines.

#include <easylogging++.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/foundation/datasource.h"
#include "core/foundation/tests/logcapture.h"

namespace testsupport {

// A source over memory (which must outlive it) that counts its reads and their bytes, and
// can pretend the file was cut short after it was opened (reads past cutAt fail, the size
// stays as opened).
class CountingSource : public DataSource {
public:
    CountingSource(const std::vector<uint8_t>& bytes, uint64_t cutAt)
        : mInner(DataSource::fromMemory(bytes.data(), bytes.size())), mCutAt(cutAt) {}
    uint64_t size() const override { return mInner->size(); }
    uint64_t currentSize() const override { return std::min(mCutAt, mInner->size()); }
    bool readAt(uint64_t offset, void* out, size_t size) const override {
        ++reads;
        bytes += size;
        return offset + size <= mCutAt && mInner->readAt(offset, out, size);
    }
    // Counted from the reading threads of one test at a time.
    mutable int reads = 0;
    mutable uint64_t bytes = 0;

private:
    std::unique_ptr<DataSource> mInner;
    uint64_t mCutAt;
};

// The folder that the media fixture script fills.
inline std::string fixture(const std::string& name) {
    const char* binary = std::getenv("ZOV_BINARY_DIR");
    return std::string(binary ? binary : ".") + "/fixtures/" + name;
}

// A file in a fresh temporary folder, removed with the folder at the end of the test.
class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t>& bytes) {
        char pattern[] = "/tmp/zov-isomedia-XXXXXX";
        const char* dir = mkdtemp(pattern);
        mDir = dir ? dir : "/tmp";
        mPath = mDir + "/file.mp4";
        std::ofstream out(mPath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() {
        std::remove(mPath.c_str());
        ::rmdir(mDir.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return mPath; }

private:
    std::string mDir;
    std::string mPath;
};

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

}  // namespace testsupport
