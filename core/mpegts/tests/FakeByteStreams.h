#pragma once
// Byte streams for failure injection in tests. Each is created with one reference and
// deletes itself on its last Release(), like the layer's own streams.

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/mpegts/Ap4ByteStream.h"

namespace tscheck {

// Keeps what it is given; moves at most `chunk` bytes per partial call; refuses (whole)
// any write that would take it past `limit` bytes with `failure`; can be told to report
// zero bytes or too many bytes without failing.
class FakeByteStream : public AP4_ByteStream {
public:
    enum class Mode { Normal, ZeroProgress, Overreport };

    explicit FakeByteStream(AP4_Size chunk = 0xFFFFFFFF, AP4_LargeSize limit = ~AP4_LargeSize(0),
                            AP4_Result failure = AP4_ERROR_WRITE_FAILED)
        : mChunk(chunk), mLimit(limit), mFailure(failure) {}

    std::vector<AP4_Byte> bytes;
    Mode mode = Mode::Normal;
    int partialCalls = 0;

    void AddReference() override { ++mReferences; }
    void Release() override {
        if (--mReferences == 0) {
            delete this;
        }
    }
    AP4_Result ReadPartial(void* buffer, AP4_Size size, AP4_Size& done) override {
        if (Misbehave(size, done)) {
            return AP4_SUCCESS;
        }
        if (mPosition >= bytes.size()) {
            return AP4_ERROR_EOS;
        }
        done = static_cast<AP4_Size>(std::min<size_t>({size, mChunk, bytes.size() - mPosition}));
        std::memcpy(buffer, bytes.data() + mPosition, done);
        mPosition += done;
        return AP4_SUCCESS;
    }
    AP4_Result WritePartial(const void* buffer, AP4_Size size, AP4_Size& done) override {
        if (Misbehave(size, done)) {
            return AP4_SUCCESS;
        }
        if (bytes.size() + size > mLimit) {
            return mFailure;
        }
        done = std::min(size, mChunk);
        const auto* in = static_cast<const AP4_Byte*>(buffer);
        bytes.insert(bytes.end(), in, in + done);
        return AP4_SUCCESS;
    }
    AP4_Result Seek(AP4_Position position) override {
        mPosition = position;
        return AP4_SUCCESS;
    }
    AP4_Result Tell(AP4_Position& position) override {
        position = mPosition;
        return AP4_SUCCESS;
    }
    AP4_Result GetSize(AP4_LargeSize& size) override {
        size = bytes.size();
        return AP4_SUCCESS;
    }

private:
    ~FakeByteStream() override = default;

    // Counts the call; true when the mode answers it without moving bytes.
    bool Misbehave(AP4_Size size, AP4_Size& done) {
        ++partialCalls;
        done = mode == Mode::Overreport ? size + 1 : 0;
        return mode != Mode::Normal;
    }

    AP4_Size mChunk;
    AP4_LargeSize mLimit;
    AP4_Result mFailure;
    AP4_Position mPosition = 0;
    int mReferences = 1;
};

}  // namespace tscheck
