#pragma once
// Sound that browsers cannot decode (AC-3, E-AC-3, PCM, ALAC), made into AAC-LC one segment at a
// time, so that a segment is a pure function of the track and its time range: segments made in
// any order and decoded back to back sound like one continuous encoding of the whole track,
// with frame times that run on without a gap or a repeat, and a second call gives the same
// bytes.
//
// The continuous encoding. The track's decoded sound, each packet's samples placed at its time
// (a gap between packets is silence, an overlap is cut at the later packet), converted to the
// output's rate and channels, is encoded as one stream of AAC frames of 1024 samples. Frame k
// (k = 0, 1, ...) covers the output samples [(k - 1) * 1024, k * 1024) counted from the track's
// first sample: frame 0 decodes to the encoder's priming silence just before the track starts,
// and decoding the frames in order from their times reproduces the sound at the source's times.
// A segment's frames are those whose times lie in its range. makeSegment decodes and encodes a
// little before the range to prime the decoder and the encoder, and drops what it made there.
//
// Threads and memory: makeSegment keeps nothing between calls; calls may run at once on any
// threads, each with its own PacketSource (or one that is safe to share). A call holds a few
// packets of decoded sound beside the frames it hands out, whatever the range. The first call
// silences libav's own messages to standard error for the whole process (the errors returned
// say what failed).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/codec/Codec.h"

namespace transcode {

// What the container says of the track.
struct SourceFormat {
    codec::Codec codec = codec::Codec::Unknown;  // AC3, EAC3, PCM or ALAC
    uint32_t sampleRate = 0;                     // samples per second of one channel
    uint32_t channels = 0;
    // PCM only: bits per sample (8, 16, 24, 32 or 64), integer or floating point, byte order;
    // 8-bit samples are unsigned unless signedSamples.
    uint32_t bitsPerSample = 0;
    bool floatingPoint = false;
    bool bigEndian = false;
    bool signedSamples = false;
    // ALAC only: the ALACSpecificConfig (24 bytes), bare or inside its 'alac' box.
    std::vector<uint8_t> extradata;
    // Units per second of the packets' times.
    uint32_t timeScale = 0;
};

// The track's packets by 0-based index in decoding order. makeSegment calls it from its own
// thread only.
class PacketSource {
public:
    virtual ~PacketSource() = default;
    virtual size_t count() const = 0;
    // The time of packet i's first sample, in timeScale units on the channel's timeline. For
    // PCM in a container that rounds times, give the exact time (from the sizes of the packets
    // before); codecs of fixed frame sizes (AC-3, E-AC-3, ALAC) snap rounded times to their
    // frames.
    virtual int64_t time(size_t i) const = 0;
    // The first packet whose time is at or after time; count() when there is none.
    virtual size_t firstAtOrAfter(int64_t time) const = 0;
    // The bytes of packet i; false when they cannot be read (the file was cut short).
    [[nodiscard]] virtual bool read(size_t i, std::vector<uint8_t>& bytes) = 0;
};

// The AAC-LC stream made from a track.
struct OutputFormat {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;  // 1, 2 or 6 (5.1)
    // Bits per second of typical sound. The frames are of constant quality, so a segment's
    // bitrate follows its sound (a stereo tone about 100 kbit/s, stereo noise 145 kbit/s).
    uint32_t bitRate = 0;
    // The most any stretch of frames may take: 6144 bits a channel per frame, the decoder's
    // input buffer (ISO/IEC 14496-3 4.5.3.1).
    uint32_t maxBitRate = 0;
    // ISO/IEC 14496-3 1.6.2.1, two bytes: object type 2, frequency index, channel configuration.
    std::vector<uint8_t> audioSpecificConfig;
};

// The output for a track: mono stays mono, six or more channels become 5.1, anything else
// stereo; the source's rate when AAC has it and it is at most 48 kHz, else 44.1 kHz for
// multiples of 44.1 kHz and 48 kHz for the rest; nominally 64 kbit/s a channel (5.1:
// 384 kbit/s), less below 32 kHz. A pure function of the format.
OutputFormat outputFor(const SourceFormat& format);

// Whether makeSegment can convert the track's codec (and, for PCM, its sample layout).
bool canConvert(const SourceFormat& format);

// One AAC frame (a raw access unit, without ADTS header) of the continuous encoding.
struct AacFrame {
    bool operator==(const AacFrame& other) const {
        return index == other.index && time == other.time && data == other.data;
    }
    int64_t index = 0;  // k: its place in the continuous encoding
    // When its decoded samples start: output samples (OutputFormat::sampleRate per second) on
    // the channel's timeline, (k - 1) * 1024 after the track's first time (rounded to a
    // sample). Frame 0 starts 1024 samples before the track.
    int64_t time = 0;
    std::vector<uint8_t> data;
};

// Called with each frame of the segment in order; false stops the call (which then fails).
using FrameSink = std::function<bool(AacFrame&& frame)>;

// Makes the frames of the continuous encoding whose times lie in [startTime, endTime)
// (timeScale units; a startTime at or before the track's first time also takes the frames
// before the track, and INT64_MAX as endTime takes every frame to the end), in order. False,
// with a line in error naming the packet and what went wrong, when a packet cannot be read or
// decoded, or the format cannot be converted; frames already handed to the sink stay handed.
[[nodiscard]] bool makeSegment(const SourceFormat& format, PacketSource& source, int64_t startTime,
                               int64_t endTime, const FrameSink& sink, std::string& error);

// The same, collecting the frames into out (emptied first).
[[nodiscard]] bool makeSegment(const SourceFormat& format, PacketSource& source, int64_t startTime,
                               int64_t endTime, std::vector<AacFrame>& out, std::string& error);

}  // namespace transcode
