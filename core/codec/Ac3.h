#pragma once
// AC-3 and E-AC-3 sync frames (ATSC A/52, ETSI TS 102 366) and the MP4 configuration boxes
// made of them: dac3 (AC3SpecificBox) and dec3 (EC3SpecificBox), whose payloads a segment
// writer needs for tracks that come without them (Matroska carries none). Plain values and
// functions; any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace codec {

// The header fields of one sync frame. AC-3 (bsid up to 10) and E-AC-3 (bsid 11 to 16)
// share the sync word and the place of bsid.
struct Ac3FrameHeader {
    bool enhanced = false;    // E-AC-3 syntax
    uint8_t streamType = 0;   // strmtyp: 0 independent, 1 dependent, 2 AC-3 converted
    uint8_t substreamId = 0;  // substreamid (0 for AC-3)
    uint32_t frameSize = 0;   // bytes of the whole frame
    uint8_t fscod = 0;
    uint32_t sampleRate = 0;
    uint8_t blocks = 6;         // audio blocks of 256 samples
    uint8_t frameSizeCode = 0;  // frmsizecod (AC-3 only)
    uint8_t bsid = 0;
    uint8_t bsmod = 0;  // AC-3 always; E-AC-3 when the frame carries info metadata
    uint8_t acmod = 0;
    bool lfeon = false;
    bool hasChannelMap = false;  // E-AC-3 dependent substreams: chanmape
    uint16_t channelMap = 0;     // chanmap, location 0 (L) in the most significant bit
};

// Parses the header of the sync frame at data. False when the bytes do not start with a
// sync word, the header is cut short, or a field holds a reserved value.
[[nodiscard]] bool parseAc3FrameHeader(const uint8_t* data, size_t size, Ac3FrameHeader& out);

// Channels of an acmod value (1+1 dual mono counts two), without the LFE channel.
uint32_t channelsOfAcmod(uint8_t acmod);

// The fields of a dac3 box (ETSI TS 102 366 F.4).
struct Ac3Config {
    uint8_t fscod = 0;
    uint8_t bsid = 0;
    uint8_t bsmod = 0;
    uint8_t acmod = 0;
    bool lfeon = false;
    uint8_t bitRateCode = 0;  // frmsizecod >> 1

    uint32_t sampleRate() const;
    uint32_t channelCount() const;
    // The three payload bytes of a dac3 box.
    std::vector<uint8_t> dac3() const;
};

// From the first sync frame of an AC-3 track.
[[nodiscard]] bool ac3ConfigFromFrame(const uint8_t* data, size_t size, Ac3Config& out);
// From the payload of a dac3 box.
[[nodiscard]] bool parseDac3(const uint8_t* data, size_t size, Ac3Config& out);

// One independent substream of a dec3 box (ETSI TS 102 366 F.6).
struct Eac3Substream {
    uint8_t fscod = 0;
    uint8_t bsid = 0;
    bool asvc = false;  // an associated service; E-AC-3 frames do not say, so false when made
    uint8_t bsmod = 0;
    uint8_t acmod = 0;
    bool lfeon = false;
    uint8_t dependentCount = 0;  // num_dep_sub
    // chan_loc: the channels its dependent substreams add, most significant bit first:
    // Lc/Rc, Lrs/Rrs, Cs, Ts, Lsd/Rsd, Lw/Rw, Lvh/Rvh, Cvh, LFE2.
    uint16_t channelLocations = 0;
};

struct Eac3Config {
    uint16_t dataRate = 0;                  // kbit/s of all substreams together
    std::vector<Eac3Substream> substreams;  // one per independent substream, at least one

    uint32_t sampleRate() const;  // of independent substream 0
    // Independent substream 0 with the channels its dependent substreams add.
    uint32_t channelCount() const;
    // The payload of a dec3 box.
    std::vector<uint8_t> dec3() const;
};

// From the first access unit of an E-AC-3 track: the sync frames of every substream up to
// the frame that starts the next one (independent substream 0 again, once six blocks have
// passed). An AC-3 frame in an E-AC-3 stream stands for independent substream 0. False when
// no frame parses or the frames do not form an access unit.
[[nodiscard]] bool eac3ConfigFromFrames(const uint8_t* data, size_t size, Eac3Config& out);
// From the payload of a dec3 box.
[[nodiscard]] bool parseDec3(const uint8_t* data, size_t size, Eac3Config& out);

}  // namespace codec
