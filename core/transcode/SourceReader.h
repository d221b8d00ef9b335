#pragma once
// SourceReader: a track's decoded sound from a source sample position on, as pieces of the
// decoder's own frames or of silence. Each packet's samples are placed at its position on the
// FrameGrid: a gap before a packet is silence, and a packet's samples stop where the next
// packet starts. Reading starts a little before the position where the codec needs it (AC-3's
// overlapping blocks), so that the samples handed out are those of a decode from the start.
// One per makeSegment call; owns its decoder, borrows the PacketSource; the calling thread
// only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/transcode/FrameGrid.h"
#include "core/transcode/Libav.h"
#include "core/transcode/Transcode.h"

namespace transcode {

class SourceReader {
public:
    // Samples [offset, offset + count) of frame, or count samples of silence when frame is
    // null. The frame stays valid until the next call of next().
    struct Piece {
        const AVFrame* frame = nullptr;
        int offset = 0;
        int count = 0;
    };

    // Opens the decoder for format and the grid from source's first packet to outputRate.
    // Null, with error set, when the format cannot be decoded or the track has no packets.
    [[nodiscard]] static std::unique_ptr<SourceReader> open(const SourceFormat& format,
                                                            PacketSource& source,
                                                            uint32_t outputRate,
                                                            std::string& error);
    ~SourceReader();

    const FrameGrid& grid() const { return mGrid; }

    // Reads from source position on (at least 0). Call once, before next().
    [[nodiscard]] bool seek(int64_t position, std::string& error);
    // The next piece; piece.count is 0 at the end of the track. False, with error set, when a
    // packet cannot be read or decoded.
    [[nodiscard]] bool next(Piece& piece, std::string& error);

private:
    SourceReader(const SourceFormat& format, PacketSource& source, CodecContextPtr decoder,
                 FrameGrid grid, int64_t primingSamples);
    // The packet whose samples hold source position position (the last one starting at or
    // before it), found from the times.
    size_t packetAt(int64_t position) const;
    int64_t packetPosition(size_t index) const;
    // Sends the next packet to the decoder (or the end of stream after the last).
    [[nodiscard]] bool sendNext(std::string& error);
    // Appends to the PCM packet in mBytes the packets that follow it without a gap, up to a
    // bound (a packet that cannot be read, or is not whole frames, ends the run: it is read
    // again, and fails, when its turn comes).
    void appendFollowingPcm();

    SourceFormat mFormat;
    PacketSource& mSource;
    CodecContextPtr mDecoder;
    FrameGrid mGrid;
    int64_t mPrimingSamples;
    size_t mCount;
    FramePtr mFrame;
    PacketPtr mPacket;
    std::vector<uint8_t> mBytes;
    std::vector<uint8_t> mFollowing;
    size_t mFirstPacket = 0;    // the first packet sent
    size_t mNext = 0;           // the next packet to send
    bool mFlushed = false;      // the end of stream was sent
    bool mHaveFrame = false;    // mFrame holds samples not yet handed out
    int64_t mPacketCursor = 0;  // where the next frame of the packet last sent goes
    int64_t mPacketLimit = 0;   // where the next packet starts
    int64_t mFrameStart = 0;    // the position of mFrame's first sample
    int64_t mFrameLimit = 0;    // where the packet after mFrame's starts
    int mFrameOffset = 0;       // mFrame's samples before it are used or dropped
    int64_t mCursor = 0;        // the position of the next sample to hand out
    int64_t mCursorAtSend = 0;  // mCursor when the last packet was sent
    int mFruitlessPackets = 0;  // packets in a row that gave nothing
};

}  // namespace transcode
