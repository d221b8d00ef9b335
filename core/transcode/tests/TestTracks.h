#pragma once
// Helpers of the sound conversion tests: tracks read from the fixtures the simplest exact way
// (AC-3 and E-AC-3 sync frames split by their headers, raw PCM cut into packets, ALAC packets
// as ffprobe lists them), a PacketSource over them that can fail on purpose, and libavcodec
// decodes of the made AAC and of the source for comparing sound.

#include <cstdint>
#include <string>
#include <vector>

#include "core/transcode/Transcode.h"

namespace transcodetest {

using Bytes = std::vector<uint8_t>;

// The folder that the media fixture script fills.
std::string fixture(const std::string& name);
Bytes readFile(const std::string& path);

// A track in memory: its format and its packets with their times.
struct Track {
    transcode::SourceFormat format;
    std::vector<Bytes> packets;
    std::vector<int64_t> times;
};

// AC-3 or E-AC-3 sync frames back to back, one packet each (an E-AC-3 packet also takes the
// dependent frames after it), timed by 1536 samples (E-AC-3: 256 a block) at rate, in timeScale
// units (rate when 0, rounded down otherwise).
Track loadSyncFrames(const std::string& path, codec::Codec codec, uint32_t rate, uint32_t channels,
                     uint32_t timeScale = 0);
// Interleaved little-endian PCM cut into packets of packetFrames frames.
Track loadPcm(const std::string& path, uint32_t rate, uint32_t channels, uint32_t bits,
              size_t packetFrames);
// ALAC in an .m4a: the packets, times and configuration that ffprobe gives.
Track loadAlac(const std::string& path);

// A PacketSource over a track; reading packet failAt fails, and the bytes of packet corruptAt
// come back with every byte after the first four inverted.
class TrackSource : public transcode::PacketSource {
public:
    explicit TrackSource(const Track& track) : mTrack(track) {}
    size_t count() const override { return mTrack.packets.size(); }
    int64_t time(size_t i) const override { return mTrack.times.at(i); }
    size_t firstAtOrAfter(int64_t time) const override;
    bool read(size_t i, std::vector<uint8_t>& bytes) override;

    size_t failAt = SIZE_MAX;
    size_t corruptAt = SIZE_MAX;
    size_t reads = 0;

private:
    const Track& mTrack;
};

// Sound as float planes, one per channel.
using Planes = std::vector<std::vector<float>>;

// The frames decoded back to back by libavcodec's AAC decoder, the decoder's first 1024 samples
// (frame 0's priming) left out, so that sample 0 is the track's first. Empty on failure.
Planes decodeAac(const transcode::OutputFormat& output,
                 const std::vector<transcode::AacFrame>& frames);
// The whole track decoded by libavcodec from its first packet to its last, in the decoder's
// channel order (5.1 with its surround pair last, like the AAC decoder's).
Planes decodeSource(const Track& track);

// The error of test against reference over [from, to) of every channel, relative to the
// reference's energy there, in dB (-200 when there is no error).
double errorDb(const Planes& test, const Planes& reference, int64_t from, int64_t to);
// The frequency (Hz) with the most energy in plane among candidates, by the Goertzel filter.
double strongestOf(const std::vector<float>& plane, double rate,
                   const std::vector<double>& candidates);

// The frames as an ADTS stream (ISO/IEC 14496-3 1.A.2.2), a 7-byte header before each.
Bytes adts(const transcode::OutputFormat& output, const std::vector<transcode::AacFrame>& frames);

}  // namespace transcodetest
