#pragma once
// ZOVSegmentReply: the body of a segment's reply, made while it is sent: each piece the HTTP
// layer asks for is written by the segment's muxer (ZOVSegmentMuxer) into memory that the
// sending thread keeps for its next pieces. The first piece is about 64 KiB, so that the first
// bytes leave at once; the others about 1 MiB (fewer, larger pieces cost fewer passes of the
// event loop).
//
// Made by the channel for one reply; used on the HTTP thread that sends it, without any lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/http/irequest.h"
#include "core/segment/ZOVSegmentMuxer.h"

class ZOVSegmentReply : public Network::IHttpRequest::IResponseBody {
public:
    // Whole TS packets, as the transport-stream muxer writes them.
    static constexpr size_t kPieceBytes = 5577 * 188;
    static constexpr size_t kFirstPieceBytes = 348 * 188;

    // label names the segment in log lines ("segment 3 of /path/file.mp4").
    ZOVSegmentReply(std::unique_ptr<ZOVSegmentMuxer> muxer, std::string label);
    ~ZOVSegmentReply() override;
    ZOVSegmentReply(const ZOVSegmentReply&) = delete;
    ZOVSegmentReply& operator=(const ZOVSegmentReply&) = delete;

    // The next piece; false (logged once) when the segment cannot be made as planned.
    bool NextPiece(Piece& piece) override;

    // The bytes of the pieces that the threads keep for their next replies: memory held for
    // reuse, not in use (the soak test tells it from a leak).
    static size_t pooledBytes();

    const ZOVSegmentMuxer& muxer() const { return *mMuxer; }

private:
    bool fail(const std::string& why);

    std::unique_ptr<ZOVSegmentMuxer> mMuxer;
    std::string mLabel;
    uint64_t mSent = 0;
    bool mFailed = false;
};
