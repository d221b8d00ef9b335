#pragma once
// A file that exists only as a rule, for the reader's limits: given bytes, then a unit of
// bytes repeated to the file's size (cut where the size ends). Gigabytes of boxes cost no
// memory and no disk. Counts its reads and the bytes they ask for, in counts that outlive it
// (a file refused at open is gone when the caller looks). Used from one thread.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/foundation/datasource.h"

namespace testsupport {

struct ReadCounts {
    uint64_t reads = 0;
    uint64_t bytes = 0;
};

class PatternSource : public DataSource {
public:
    PatternSource(std::vector<uint8_t> prefix, std::vector<uint8_t> unit, uint64_t size,
                  std::shared_ptr<ReadCounts> counts)
        : mPrefix(std::move(prefix)),
          mUnit(std::move(unit)),
          mSize(size),
          mCounts(std::move(counts)) {
        if (mUnit.empty()) {
            mUnit.push_back(0);
        }
    }
    uint64_t size() const override { return mSize; }
    bool readAt(uint64_t offset, void* out, size_t size) const override {
        ++mCounts->reads;
        mCounts->bytes += size;
        if (offset > mSize || size > mSize - offset) {
            return false;
        }
        auto* to = static_cast<uint8_t*>(out);
        while (size > 0) {
            size_t part = 0;
            if (offset < mPrefix.size()) {
                part = static_cast<size_t>(std::min<uint64_t>(size, mPrefix.size() - offset));
                std::memcpy(to, mPrefix.data() + offset, part);
            } else {
                const uint64_t at = (offset - mPrefix.size()) % mUnit.size();
                part = static_cast<size_t>(std::min<uint64_t>(size, mUnit.size() - at));
                std::memcpy(to, mUnit.data() + at, part);
            }
            to += part;
            offset += part;
            size -= part;
        }
        return true;
    }

private:
    std::vector<uint8_t> mPrefix;
    std::vector<uint8_t> mUnit;
    uint64_t mSize;
    std::shared_ptr<ReadCounts> mCounts;
};

}  // namespace testsupport
