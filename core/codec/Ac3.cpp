#include "core/codec/Ac3.h"

#include <algorithm>

#include "core/codec/BitReader.h"

namespace codec {
namespace {

constexpr uint32_t kSyncWord = 0x0B77;
constexpr uint8_t kLastAc3Bsid = 10;  // bsid 9 and 10 are AC-3 at half and quarter rates
constexpr uint8_t kLastEac3Bsid = 16;

const uint32_t kRates[3] = {48000, 44100, 32000};
// AC-3 nominal bit rates in kbit/s, one per pair of frmsizecod values (A/52 Table 5.18).
const uint16_t kBitRates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                192, 224, 256, 320, 384, 448, 512, 576, 640};

// Bytes of an AC-3 frame: 1536 samples at the nominal rate, in 16-bit words; at 44.1 kHz
// the odd code of a pair holds one word more.
uint32_t ac3FrameBytes(uint8_t fscod, uint8_t code) {
    const uint32_t rate = kBitRates[code >> 1];
    switch (fscod) {
        case 0:
            return rate * 2 * 2;
        case 1:
            return (rate * 96000 / 44100 + (code & 1U)) * 2;
        default:
            return rate * 3 * 2;
    }
}

// Skips the mixing metadata of an E-AC-3 bsi (ETSI TS 102 366 E.1.2.2), to reach the
// informational metadata after it.
bool skipMixingMetadata(BitReader& bits, const Ac3FrameHeader& h, uint32_t blocksCode) {
    const uint8_t acmod = h.acmod;
    uint64_t fixed = 0;
    if (acmod > 2) {
        fixed += 2;  // dmixmod
    }
    if ((acmod & 1U) && acmod > 2) {
        fixed += 6;  // ltrtcmixlev, lorocmixlev
    }
    if (acmod & 4U) {
        fixed += 6;  // ltrtsurmixlev, lorosurmixlev
    }
    bool present = false;
    if (!bits.skip(fixed) || (h.lfeon && (!bits.flag(present) || (present && !bits.skip(5))))) {
        return false;
    }
    if (h.streamType != 0) {
        return true;
    }
    // Program scale factors: pgmscl, pgmscl2 (dual mono only), extpgmscl.
    for (int i = 0; i < (acmod == 0 ? 3 : 2); ++i) {
        if (!bits.flag(present) || (present && !bits.skip(6))) {
            return false;
        }
    }
    uint32_t mixdef = 0;
    if (!bits.read(2, mixdef)) {
        return false;
    }
    uint32_t length = 0;
    if ((mixdef == 1 && !bits.skip(5)) || (mixdef == 2 && !bits.skip(12)) ||
        (mixdef == 3 && (!bits.read(5, length) || !bits.skip(8ULL * (length + 2))))) {
        return false;
    }
    if (acmod < 2) {
        for (int i = 0; i < (acmod == 0 ? 2 : 1); ++i) {  // paninfo, paninfo2
            if (!bits.flag(present) || (present && !bits.skip(14))) {
                return false;
            }
        }
    }
    if (!bits.flag(present)) {  // frmmixcfginfoe
        return false;
    }
    if (present) {
        if (blocksCode == 0) {
            return bits.skip(5);
        }
        for (unsigned block = 0; block < h.blocks; ++block) {
            bool mix = false;
            if (!bits.flag(mix) || (mix && !bits.skip(5))) {
                return false;
            }
        }
    }
    return true;
}

bool parseEac3(BitReader& bits, Ac3FrameHeader& h) {
    uint32_t type = 0, id = 0, size = 0, fscod = 0, blocksCode = 0, acmod = 0, bsid = 0;
    bool lfe = false, present = false;
    if (!bits.read(2, type) || !bits.read(3, id) || !bits.read(11, size) || !bits.read(2, fscod)) {
        return false;
    }
    if (type == 3) {
        return false;
    }
    static const uint32_t kHalfRates[3] = {24000, 22050, 16000};
    static const uint8_t kBlocks[4] = {1, 2, 3, 6};
    if (fscod == 3) {
        uint32_t half = 0;
        if (!bits.read(2, half) || half == 3) {
            return false;
        }
        h.sampleRate = kHalfRates[half];
        blocksCode = 3;
    } else {
        if (!bits.read(2, blocksCode)) {
            return false;
        }
        h.sampleRate = kRates[fscod];
    }
    if (!bits.read(3, acmod) || !bits.flag(lfe) || !bits.read(5, bsid)) {
        return false;
    }
    h.enhanced = true;
    h.streamType = static_cast<uint8_t>(type);
    h.substreamId = static_cast<uint8_t>(id);
    h.frameSize = (size + 1) * 2;
    h.fscod = static_cast<uint8_t>(fscod);
    h.blocks = kBlocks[blocksCode];
    h.acmod = static_cast<uint8_t>(acmod);
    h.lfeon = lfe;
    h.bsid = static_cast<uint8_t>(bsid);
    // dialnorm, compr; for dual mono dialnorm2 and compr2.
    for (int i = 0; i < (acmod == 0 ? 2 : 1); ++i) {
        if (!bits.skip(5) || !bits.flag(present) || (present && !bits.skip(8))) {
            return false;
        }
    }
    if (type == 1) {
        uint32_t map = 0;
        if (!bits.flag(h.hasChannelMap) || (h.hasChannelMap && !bits.read(16, map))) {
            return false;
        }
        h.channelMap = static_cast<uint16_t>(map);
    }
    uint32_t bsmod = 0;
    if (!bits.flag(present) || (present && !skipMixingMetadata(bits, h, blocksCode)) ||
        !bits.flag(present) || (present && !bits.read(3, bsmod))) {
        return false;
    }
    h.bsmod = static_cast<uint8_t>(bsmod);
    return true;
}

bool parseAc3(BitReader& bits, Ac3FrameHeader& h) {
    uint32_t fscod = 0, code = 0, bsid = 0, bsmod = 0, acmod = 0;
    if (!bits.skip(16) || !bits.read(2, fscod) || !bits.read(6, code) || !bits.read(5, bsid) ||
        !bits.read(3, bsmod) || !bits.read(3, acmod) || fscod == 3 || code > 37) {
        return false;
    }
    // cmixlev, surmixlev, dsurmod where the mode has them, then lfeon.
    uint64_t mixing =
        ((acmod & 1U) && acmod != 1 ? 2 : 0) + ((acmod & 4U) ? 2 : 0) + (acmod == 2 ? 2 : 0);
    if (!bits.skip(mixing) || !bits.flag(h.lfeon)) {
        return false;
    }
    h.enhanced = false;
    h.fscod = static_cast<uint8_t>(fscod);
    h.sampleRate = kRates[fscod];
    h.frameSizeCode = static_cast<uint8_t>(code);
    h.frameSize = ac3FrameBytes(h.fscod, h.frameSizeCode);
    h.bsid = static_cast<uint8_t>(bsid);
    h.bsmod = static_cast<uint8_t>(bsmod);
    h.acmod = static_cast<uint8_t>(acmod);
    h.blocks = 6;
    return true;
}

// A most-significant-bit-first writer of a few fields.
class Bits {
public:
    void put(uint32_t value, unsigned count) {
        for (unsigned i = count; i-- > 0;) {
            if (mUsed % 8 == 0) {
                mBytes.push_back(0);
            }
            mBytes.back() |= static_cast<uint8_t>(((value >> i) & 1U) << (7 - mUsed % 8));
            ++mUsed;
        }
    }
    std::vector<uint8_t> take() { return std::move(mBytes); }

private:
    std::vector<uint8_t> mBytes;
    unsigned mUsed = 0;
};

// Channels that the chan_loc bits add, most significant first (pairs count two).
uint32_t channelsOfLocations(uint16_t locations) {
    static const uint8_t kWidth[9] = {2, 2, 1, 1, 2, 2, 2, 1, 1};
    uint32_t count = 0;
    for (int i = 0; i < 9; ++i) {
        if (locations & (1U << (8 - i))) {
            count += kWidth[i];
        }
    }
    return count;
}

// chan_loc from a dependent substream's chanmap: chanmap locations 5 to 12 (Lc/Rc to Cvh)
// are chan_loc's first eight, location 14 (LFE2) its last; Lts/Rts has no place in it.
uint16_t locationsOfChannelMap(uint16_t map) {
    return static_cast<uint16_t>((((map >> 3) & 0xFFU) << 1) | ((map >> 1) & 1U));
}

// The fields dac3 and each substream of dec3 take from a frame.
template <typename Fields>
void copyStreamFields(const Ac3FrameHeader& header, Fields& out) {
    out.fscod = header.fscod;
    out.bsid = header.bsid;
    out.bsmod = header.bsmod;
    out.acmod = header.acmod;
    out.lfeon = header.lfeon;
}

}  // namespace

uint32_t channelsOfAcmod(uint8_t acmod) {
    static const uint8_t kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
    return kChannels[acmod & 7U];
}

bool parseAc3FrameHeader(const uint8_t* data, size_t size, Ac3FrameHeader& out) {
    if (data == nullptr || size < 6) {
        return false;
    }
    BitReader peek(data, size);
    uint32_t sync = 0;
    uint32_t bsid = 0;
    if (!peek.read(16, sync) || sync != kSyncWord || !peek.skip(24) || !peek.read(5, bsid) ||
        bsid > kLastEac3Bsid) {
        return false;
    }
    BitReader bits(data, size);
    Ac3FrameHeader header;
    (void)bits.skip(16);  // the sync word, read above
    const bool ok = bsid <= kLastAc3Bsid ? parseAc3(bits, header) : parseEac3(bits, header);
    if (!ok) {
        return false;
    }
    out = header;
    return true;
}

uint32_t Ac3Config::sampleRate() const {
    return fscod < 3 ? kRates[fscod] : 0;
}

uint32_t Ac3Config::channelCount() const {
    return channelsOfAcmod(acmod) + (lfeon ? 1 : 0);
}

// dac3: fscod(2) bsid(5) bsmod(3) acmod(3) lfeon(1) bit_rate_code(5) reserved(5)
std::vector<uint8_t> Ac3Config::dac3() const {
    Bits bits;
    bits.put(fscod, 2);
    bits.put(bsid, 5);
    bits.put(bsmod, 3);
    bits.put(acmod, 3);
    bits.put(lfeon ? 1 : 0, 1);
    bits.put(bitRateCode, 5);
    bits.put(0, 5);
    return bits.take();
}

bool ac3ConfigFromFrame(const uint8_t* data, size_t size, Ac3Config& out) {
    Ac3FrameHeader header;
    if (!parseAc3FrameHeader(data, size, header) || header.enhanced) {
        return false;
    }
    copyStreamFields(header, out);
    out.bitRateCode = static_cast<uint8_t>(header.frameSizeCode >> 1);
    return true;
}

bool parseDac3(const uint8_t* data, size_t size, Ac3Config& out) {
    BitReader bits(data, data != nullptr ? size : 0);
    uint32_t fscod = 0, bsid = 0, bsmod = 0, acmod = 0, rate = 0;
    bool lfe = false;
    if (!bits.read(2, fscod) || !bits.read(5, bsid) || !bits.read(3, bsmod) ||
        !bits.read(3, acmod) || !bits.flag(lfe) || !bits.read(5, rate) || fscod == 3) {
        return false;
    }
    out.fscod = static_cast<uint8_t>(fscod);
    out.bsid = static_cast<uint8_t>(bsid);
    out.bsmod = static_cast<uint8_t>(bsmod);
    out.acmod = static_cast<uint8_t>(acmod);
    out.lfeon = lfe;
    out.bitRateCode = static_cast<uint8_t>(rate);
    return true;
}

uint32_t Eac3Config::sampleRate() const {
    if (substreams.empty()) {
        return 0;
    }
    // fscod 3 (the half rates) has no place in dec3; its frames say 3 there.
    return substreams[0].fscod < 3 ? kRates[substreams[0].fscod] : 0;
}

uint32_t Eac3Config::channelCount() const {
    if (substreams.empty()) {
        return 0;
    }
    const Eac3Substream& main = substreams[0];
    return channelsOfAcmod(main.acmod) + (main.lfeon ? 1 : 0) +
           channelsOfLocations(main.channelLocations);
}

// dec3: data_rate(13) num_ind_sub(3), then per independent substream fscod(2) bsid(5)
// reserved(1) asvc(1) bsmod(3) acmod(3) lfeon(1) reserved(3) num_dep_sub(4), and
// chan_loc(9) when it has dependent substreams, else reserved(1).
std::vector<uint8_t> Eac3Config::dec3() const {
    Bits bits;
    bits.put(dataRate, 13);
    bits.put(static_cast<uint32_t>(substreams.empty() ? 0 : substreams.size() - 1), 3);
    for (const Eac3Substream& s : substreams) {
        bits.put(s.fscod, 2);
        bits.put(s.bsid, 5);
        bits.put(0, 1);
        bits.put(s.asvc ? 1 : 0, 1);
        bits.put(s.bsmod, 3);
        bits.put(s.acmod, 3);
        bits.put(s.lfeon ? 1 : 0, 1);
        bits.put(0, 3);
        bits.put(s.dependentCount, 4);
        if (s.dependentCount > 0) {
            bits.put(s.channelLocations, 9);
        } else {
            bits.put(0, 1);
        }
    }
    return bits.take();
}

bool eac3ConfigFromFrames(const uint8_t* data, size_t size, Eac3Config& out) {
    Eac3Config config;
    uint64_t bytes = 0;
    uint32_t mainBlocks = 0;  // blocks of independent substream 0 seen
    bool firstPeriod = true;  // before the second frame of substream 0 (frames under 6 blocks)
    uint32_t rate = 0;
    size_t offset = 0;
    int current = -1;  // index of the independent substream that dependents attach to
    while (data != nullptr && offset < size) {
        Ac3FrameHeader h;
        if (!parseAc3FrameHeader(data + offset, size - offset, h) || h.frameSize == 0) {
            break;
        }
        const bool independent = !h.enhanced || h.streamType != 1;
        const uint8_t id = h.enhanced ? h.substreamId : 0;
        if (independent && id == 0 && mainBlocks >= 6) {
            break;  // the next access unit
        }
        if (independent) {
            if (id > config.substreams.size()) {
                break;  // independent substreams are numbered from 0 without gaps
            }
            if (id == config.substreams.size()) {
                config.substreams.emplace_back();
                copyStreamFields(h, config.substreams.back());
            }
            current = id;
            if (id == 0) {
                firstPeriod = mainBlocks == 0;
                mainBlocks += h.blocks;
                rate = h.sampleRate;
            }
        } else if (current >= 0) {
            Eac3Substream& parent = config.substreams[static_cast<size_t>(current)];
            if (firstPeriod) {  // each dependent substream counted once
                if (parent.dependentCount == 15) {
                    return false;  // more than num_dep_sub can say
                }
                parent.dependentCount = static_cast<uint8_t>(parent.dependentCount + 1);
                if (h.hasChannelMap) {
                    parent.channelLocations |= locationsOfChannelMap(h.channelMap);
                }
            }
        } else {
            break;  // a dependent substream before any independent one
        }
        bytes += h.frameSize;
        offset += h.frameSize;
    }
    if (config.substreams.empty() || mainBlocks == 0 || rate == 0 || config.substreams.size() > 8) {
        return false;
    }
    // The bytes of the access unit over the time its samples take, in kbit/s (13 bits).
    const uint64_t samples = uint64_t{mainBlocks} * 256;
    config.dataRate =
        static_cast<uint16_t>(std::min<uint64_t>(bytes * 8 * rate / samples / 1000, 8191));
    out = std::move(config);
    return true;
}

bool parseDec3(const uint8_t* data, size_t size, Eac3Config& out) {
    BitReader bits(data, data != nullptr ? size : 0);
    uint32_t rate = 0, count = 0;
    if (!bits.read(13, rate) || !bits.read(3, count)) {
        return false;
    }
    Eac3Config config;
    config.dataRate = static_cast<uint16_t>(rate);
    for (uint32_t i = 0; i <= count; ++i) {
        Eac3Substream s;
        uint32_t fscod = 0, bsid = 0, bsmod = 0, acmod = 0, dependents = 0, locations = 0;
        if (!bits.read(2, fscod) || !bits.read(5, bsid) || !bits.skip(1) || !bits.flag(s.asvc) ||
            !bits.read(3, bsmod) || !bits.read(3, acmod) || !bits.flag(s.lfeon) || !bits.skip(3) ||
            !bits.read(4, dependents) || !bits.read(dependents > 0 ? 9 : 1, locations)) {
            return false;
        }
        s.fscod = static_cast<uint8_t>(fscod);
        s.bsid = static_cast<uint8_t>(bsid);
        s.bsmod = static_cast<uint8_t>(bsmod);
        s.acmod = static_cast<uint8_t>(acmod);
        s.dependentCount = static_cast<uint8_t>(dependents);
        s.channelLocations = static_cast<uint16_t>(dependents > 0 ? locations : 0);
        config.substreams.push_back(s);
    }
    out = std::move(config);
    return true;
}

}  // namespace codec
