#pragma once
// ZOVSegmentMuxer: one segment of a stream written piece by piece into memory its caller
// provides, in a segment format of its own (an MPEG-2 transport stream, a fragment of a
// fragmented MP4). What the segment carries and its exact length are decided before its first
// byte, from the sample tables alone (the format's plan); write() then reads the samples'
// bytes and frames them as the format wants, a piece at a time, so that a segment of any size
// holds no more than a piece and a read window.
//
// One user on one thread. A muxer keeps alive whatever it reads from (the file stays open
// until it is destroyed).

#include <cstddef>
#include <cstdint>
#include <string>

class ZOVSegmentMuxer {
public:
    // The least room a write() may be given: it writes whole units of its format (188-byte
    // packets, say), and the end of a segment at once.
    static constexpr size_t kMinRoom = 32 * 1024;

    virtual ~ZOVSegmentMuxer() = default;

    // The segment's bytes in all, as planned.
    virtual uint64_t length() const = 0;
    // Writes the next bytes of the segment into out (room bytes, at least kMinRoom) and
    // tells how many in written: at least one unless the segment is whole. False when the
    // segment cannot be made as planned (the file shrank or failed under it, its bytes came
    // out other than planned), with the reason in error(); the muxer is then done.
    [[nodiscard]] virtual bool write(uint8_t* out, size_t room, size_t& written) = 0;
    // Every byte is written.
    virtual bool done() const = 0;
    virtual std::string error() const = 0;
    // The bytes read from the file so far, and in how many reads (for tests and benchmarks).
    virtual uint64_t bytesRead() const = 0;
    virtual uint64_t readCount() const = 0;
};
