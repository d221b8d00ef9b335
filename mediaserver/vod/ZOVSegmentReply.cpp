#include "mediaserver/vod/ZOVSegmentReply.h"

#include <easylogging++.h>

#include <atomic>
#include <utility>
#include <vector>

namespace {

// Pieces are taken and given back on the thread that sends them, a few per reply: each thread
// keeps the memory of a few for the next ones.
std::atomic<size_t> gPooledPieces{0};
struct PiecePool {
    static constexpr size_t kKept = 8;
    std::vector<uint8_t*> free;
    ~PiecePool() {
        gPooledPieces -= free.size();
        for (uint8_t* piece : free) {
            delete[] piece;
        }
    }
};
thread_local PiecePool gPieces;

uint8_t* takePiece() {
    if (gPieces.free.empty()) {
        return new uint8_t[ZOVSegmentReply::kPieceBytes];
    }
    uint8_t* piece = gPieces.free.back();
    gPieces.free.pop_back();
    --gPooledPieces;
    return piece;
}

// The piece's memory comes back as the context: the bytes handed out are read-only.
void givePiece(const void* /*data*/, size_t /*size*/, void* context) {
    auto* piece = static_cast<uint8_t*>(context);
    if (gPieces.free.size() < PiecePool::kKept) {
        gPieces.free.push_back(piece);
        ++gPooledPieces;
    } else {
        delete[] piece;
    }
}

}  // namespace

ZOVSegmentReply::ZOVSegmentReply(std::unique_ptr<ZOVSegmentMuxer> muxer, std::string label)
    : mMuxer(std::move(muxer)), mLabel(std::move(label)) {}

ZOVSegmentReply::~ZOVSegmentReply() = default;

size_t ZOVSegmentReply::pooledBytes() {
    return gPooledPieces * kPieceBytes;
}

bool ZOVSegmentReply::fail(const std::string& why) {
    if (!mFailed) {
        mFailed = true;
        LOG(WARNING) << "The " << mLabel << " could not be sent whole (" << why
                     << "); its connection is closed after " << mSent << " of "
                     << mMuxer->length() << " bytes";
    }
    return false;
}

bool ZOVSegmentReply::NextPiece(Piece& piece) {
    if (mFailed || mMuxer->done()) {
        return fail("asked for more than it holds");
    }
    uint8_t* memory = takePiece();
    size_t written = 0;
    const size_t room = mSent == 0 ? kFirstPieceBytes : kPieceBytes;
    if (!mMuxer->write(memory, room, written)) {
        givePiece(memory, 0, memory);
        return fail(mMuxer->error());
    }
    mSent += written;
    piece.data = memory;
    piece.size = written;
    piece.release = &givePiece;
    piece.context = memory;
    return true;
}
