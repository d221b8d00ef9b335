#include "core/matroska/SourceReader.h"

#include <algorithm>
#include <cstring>

namespace matroska {

SourceReader::SourceReader(const DataSource& source, uint64_t position, uint64_t limit,
                           size_t chunk)
    : mSource(source),
      mPosition(position),
      mLimit(std::min(limit, source.size())),
      mChunk(std::max<size_t>(chunk, 16)) {}

webm::Status SourceReader::Read(std::size_t count, std::uint8_t* buffer, std::uint64_t* got) {
    *got = 0;
    if (mFailed) {
        return webm::Status(kStopIoError);
    }
    if (mPosition >= mLimit || count == 0) {
        return webm::Status(webm::Status::kEndOfFile);
    }
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(count, mLimit - mPosition));
    const bool buffered = mPosition >= mBufferStart && mPosition < mBufferStart + mBufferSize;
    if (!buffered && wanted >= mChunk) {
        // A large value (CodecPrivate, a frame read whole): straight into the caller's room.
        if (!mSource.readAt(mPosition, buffer, wanted)) {
            mFailed = true;
            return webm::Status(kStopIoError);
        }
        mBytesRead += wanted;
        mPosition += wanted;
        *got = wanted;
    } else {
        if (!buffered) {
            const size_t size = static_cast<size_t>(std::min<uint64_t>(mChunk, mLimit - mPosition));
            mBuffer.resize(mChunk);
            if (!mSource.readAt(mPosition, mBuffer.data(), size)) {
                mFailed = true;
                return webm::Status(kStopIoError);
            }
            mBytesRead += size;
            mBufferStart = mPosition;
            mBufferSize = size;
        }
        const size_t at = static_cast<size_t>(mPosition - mBufferStart);
        const size_t take = std::min(wanted, mBufferSize - at);
        std::memcpy(buffer, mBuffer.data() + at, take);
        mPosition += take;
        *got = take;
    }
    return webm::Status(*got == count ? webm::Status::kOkCompleted : webm::Status::kOkPartial);
}

webm::Status SourceReader::Skip(std::uint64_t count, std::uint64_t* skipped) {
    *skipped = 0;
    if (mFailed) {
        return webm::Status(kStopIoError);
    }
    if (mPosition >= mLimit || count == 0) {
        return webm::Status(webm::Status::kEndOfFile);
    }
    const uint64_t step = std::min<uint64_t>(count, mLimit - mPosition);
    mPosition += step;
    *skipped = step;
    return webm::Status(step == count ? webm::Status::kOkCompleted : webm::Status::kOkPartial);
}

}  // namespace matroska
