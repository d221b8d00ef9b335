/*
 * checkTs builds a Report and runs one detail::Checker over the buffer in 188-byte steps. Each
 * packet's header and adaptation field are parsed, continuity is tracked, and the payload goes
 * either to PSI parsing (PID 0, or the PMT PID once a PAT has named it) or to per-PID PES
 * reassembly in mOpen. A PES is parsed when the next start on its PID arrives or when the buffer
 * ends; it is then ordered against earlier ones and appended to the report. A PMT arriving before
 * any PAT is therefore taken as PES data.
 */
#pragma once
// A small, independent reader of MPEG-2 transport streams for tests (ISO/IEC 13818-1). It
// checks the invariants every segment must keep and returns what it found, so tests can
// compare the content with the samples they muxed:
//   - whole 188-byte packets, each with sync byte 0x47 and no transport error;
//   - per-PID continuity counters (+1 for every packet with a payload, mod 16), and
//     optionally first counter 0 and last counter 15 on every PID (a whole segment);
//   - adaptation field lengths, PAT and PMT sections (CRC_32, stuffing, references);
//   - PES packets: start code, PES_packet_length, marker bits; PTS >= DTS; decoding
//     times and PCR values non-decreasing per PID; a PCR never after its PES's DTS.
// Header-only; for one thread.

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tscheck {

// MPEG-2 CRC-32, bit by bit (deliberately not table-driven like the writer's).
inline uint32_t mpegCrc32(const uint8_t* data, size_t size) {
    // No reflection and no final XOR; run over a whole section including its trailing CRC_32, the
    // result is 0 when the section is intact, which psi relies on.
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < size; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            // Data bits are taken most significant first; the polynomial is applied when the data
            // bit differs from the register's top bit.
            bool in = ((data[i] >> bit) & 1) != ((crc >> 31) & 1);
            crc <<= 1;
            if (in) {
                crc ^= 0x04C11DB7;
            }
        }
    }
    return crc;
}

// One PES packet reassembled from the TS packets of one PID, from its start packet up to the next
// start or the end of the buffer.
struct Pes {
    uint16_t pid = 0;
    uint8_t streamId = 0;
    uint16_t packetLength = 0;  // PES_packet_length as written
    uint8_t headerDataLength = 0;
    bool hasPts = false;
    bool hasDts = false;
    uint64_t pts = 0;
    uint64_t dts = 0;
    // Taken only from the adaptation field of the packet that started this PES.
    bool hasPcr = false;  // on the first TS packet
    uint64_t pcr = 0;     // 27 MHz
    // Index of the start packet; used for sorting and to place this PES's errors.
    size_t firstPacket = 0;
    // Counts packets carrying payload, plus the start packet even when it carries none.
    size_t packetCount = 0;
    std::vector<uint8_t> payload;  // the elementary stream bytes, header removed
};

struct PidInfo {
    size_t packets = 0;
    // -1 until the PID's first packet is seen.
    int firstCounter = -1;
    int lastCounter = -1;
};

struct Options {
    bool wholeSegment = true;  // every PID starts at counter 0 and ends at 15
    bool checkOrder = true;    // DTS and PCR non-decreasing per PID
    bool requirePsi = true;    // a PAT and a PMT must be present
};

struct Report {
    std::vector<std::string> errors;
    size_t packetCount = 0;
    std::map<uint16_t, PidInfo> pids;
    int patCount = 0;
    int pmtCount = 0;
    // -1 until a PAT is read; until then no PID other than 0 is parsed as PSI.
    int pmtPid = -1;
    // From the last PMT read.
    int pcrPid = -1;
    std::map<uint16_t, uint8_t> streamTypes;  // elementary PID -> stream_type, PMT order kept
    // Elementary PIDs in the order the last PMT lists them; rebuilt on each PMT.
    std::vector<uint16_t> streamOrder;
    std::vector<Pes> pes;  // in the order their first packets appear

    bool ok() const { return errors.empty(); }
    std::string text() const {
        std::ostringstream out;
        for (const std::string& e : errors) {
            out << e << "\n";
        }
        return out.str();
    }
    // The pointers refer into pes and stay valid only while that vector is unchanged.
    std::vector<const Pes*> pesOn(uint16_t pid) const {
        std::vector<const Pes*> out;
        for (const Pes& p : pes) {
            if (p.pid == pid) {
                out.push_back(&p);
            }
        }
        return out;
    }
};

namespace detail {

class Checker {
public:
    // Options are copied; the report is written through the reference and must outlive the
    // checker.
    Checker(const Options& options, Report& report) : mOptions(options), mReport(report) {}

    void run(const uint8_t* data, size_t size) {
        // A trailing partial packet is reported here at index 0 and then skipped by the loop
        // below.
        if (size % 188 != 0) {
            fail(0, "size " + std::to_string(size) + " is not a multiple of 188");
        }
        for (size_t i = 0; i + 188 <= size; i += 188) {
            packet(i / 188, data + i);
        }
        // mOpen is keyed by PID, so the PES still open on each PID is appended in PID order, not
        // stream order.
        for (auto& open : mOpen) {
            finishPes(open.second);
        }
        // Restores stream order by start packet; stable, so ties keep their order.
        std::stable_sort(mReport.pes.begin(), mReport.pes.end(),
                         [](const Pes& a, const Pes& b) { return a.firstPacket < b.firstPacket; });
        if (mOptions.requirePsi && mReport.patCount == 0) {
            fail(0, "no PAT");
        }
        if (mOptions.requirePsi && mReport.pmtCount == 0) {
            fail(0, "no PMT");
        }
        if (mOptions.wholeSegment) {
            for (const auto& [pid, info] : mReport.pids) {
                // Skipped for a PID whose packets were all rejected before continuity, since it
                // never enters pids.
                if (info.firstCounter != 0 || info.lastCounter != 15) {
                    fail(0, "PID " + std::to_string(pid) + " counters run from " +
                                std::to_string(info.firstCounter) + " to " +
                                std::to_string(info.lastCounter) + ", not 0 to 15");
                }
            }
        }
    }

private:
    struct OpenPes {
        Pes pes;
        bool active = false;
        std::vector<uint8_t> bytes;  // the whole PES packet
    };

    // Every message is prefixed with the packet index; whole-stream checks use index 0.
    void fail(size_t index, const std::string& what) {
        mReport.errors.push_back("packet " + std::to_string(index) + ": " + what);
    }

    static uint64_t timestamp(const uint8_t* p) {
        // 33 bits from five bytes: 3 bits of byte 0 (bits 3..1), 8, 7 (skipping the marker), 8, 7.
        // Example: bytes 21 00 05 BF 21 give 2·32768 + 191·128 + 16 = 90000.
        return (uint64_t(p[0] >> 1) & 7) << 30 | uint64_t(p[1]) << 22 | uint64_t(p[2] >> 1) << 15 |
               uint64_t(p[3]) << 7 | uint64_t(p[4] >> 1);
    }
    // The marker bit is bit 0 of bytes 0, 2 and 4.
    static bool markersOk(const uint8_t* p) { return (p[0] & 1) && (p[2] & 1) && (p[4] & 1); }

    void packet(size_t index, const uint8_t* p) {
        // Counted even when the sync byte is wrong; such a packet is left out of continuity.
        ++mReport.packetCount;
        if (p[0] != 0x47) {
            fail(index, "sync byte " + std::to_string(p[0]));
            return;
        }
        if (p[1] & 0x80) {
            fail(index, "transport_error_indicator set");
        }
        bool start = (p[1] & 0x40) != 0;
        uint16_t pid = uint16_t((p[1] & 0x1F) << 8 | p[2]);
        int control = (p[3] >> 4) & 3;
        int counter = p[3] & 0x0F;
        // transport_scrambling_control is the top two bits of byte 3.
        if ((p[3] & 0xC0) != 0) {
            fail(index, "scrambled");
        }
        // Value 00 is reserved, so the packet is dropped before continuity.
        if (control == 0) {
            fail(index, "adaptation_field_control 00");
            return;
        }
        // Run before the adaptation field checks, so counters are tracked even for packets
        // rejected below.
        continuity(index, pid, control, counter);

        size_t offset = 4;
        bool has_pcr = false;
        uint64_t pcr = 0;
        if (control & 2) {
            size_t length = p[4];
            // Without payload, the field must fill the packet: 188 - 4 header bytes - 1 length
            // byte = 183.
            if (length > 183 || (control == 2 && length != 183)) {
                fail(index, "adaptation_field_length " + std::to_string(length));
                return;
            }
            if (length > 0 && (p[5] & 0x10)) {
                // The flags byte and a 6-byte PCR need at least 7 bytes.
                if (length < 7) {
                    fail(index, "PCR flag in a short adaptation field");
                    return;
                }
                // 33-bit base from p[6..9] and the top bit of p[10]; 9-bit extension from the low
                // bit of p[10] and p[11]. Example: base 90000, extension 0 gives 27,000,000 at 27
                // MHz.
                uint64_t base = uint64_t(p[6]) << 25 | uint64_t(p[7]) << 17 | uint64_t(p[8]) << 9 |
                                uint64_t(p[9]) << 1 | (p[10] >> 7);
                pcr = base * 300 + ((uint64_t(p[10]) & 1) << 8 | p[11]);
                has_pcr = true;
            }
            // 4 header bytes, the length byte, then the field itself.
            offset = 5 + length;
        }
        const uint8_t* payload = p + offset;
        size_t payload_size = 188 - offset;
        // Without the payload flag nothing after the adaptation field counts as payload.
        if (!(control & 1)) {
            payload_size = 0;
        }
        if (pid == 0 || (mReport.pmtPid >= 0 && pid == mReport.pmtPid)) {
            psi(index, pid, start, payload, payload_size);
        } else if (pid != 0x1FFF) {
            pes(index, pid, start, payload, payload_size, has_pcr, pcr);
        }
    }

    void continuity(size_t index, uint16_t pid, int control, int counter) {
        PidInfo& info = mReport.pids[pid];
        if (info.packets > 0) {
            // The counter advances only on packets with payload; an adaptation-only packet repeats
            // the last value. Example: last 15 with payload expects 0.
            int expected = (control & 1) ? (info.lastCounter + 1) & 15 : info.lastCounter;
            if (counter != expected) {
                fail(index, "PID " + std::to_string(pid) + " continuity_counter " +
                                std::to_string(counter) + ", expected " + std::to_string(expected));
            }
        } else {
            // The first packet on a PID is not checked; it only records the starting value.
            info.firstCounter = counter;
        }
        info.lastCounter = counter;
        ++info.packets;
    }

    void psi(size_t index, uint16_t pid, bool start, const uint8_t* payload, size_t size) {
        // Each PSI packet must start and hold one whole section; sections spanning packets are
        // refused.
        if (!start || size < 1) {
            fail(index, "PSI packet without a section start");
            return;
        }
        size_t pointer = payload[0];
        // The pointer_field bytes are skipped, and the three header bytes must still fit.
        if (1 + pointer + 3 > size) {
            fail(index, "pointer_field past the packet");
            return;
        }
        const uint8_t* section = payload + 1 + pointer;
        size_t length = size_t(section[1] & 0x0F) << 8 | section[2];
        // 0xC0 == 0x80 requires section_syntax_indicator 1 and the next bit 0; 9 is the 5 syntax
        // bytes plus the 4-byte CRC_32.
        if ((section[1] & 0xC0) != 0x80 || length < 9 || 1 + pointer + 3 + length > size) {
            fail(index, "bad section header");
            return;
        }
        // The length covers everything after the 3 header bytes, CRC_32 included.
        if (mpegCrc32(section, 3 + length) != 0) {
            fail(index, "section CRC_32 mismatch");
        }
        // The rest of the payload after the section must be stuffing.
        for (size_t i = 1 + pointer + 3 + length; i < size; ++i) {
            if (payload[i] != 0xFF) {
                fail(index, "PSI stuffing byte is not 0xFF");
                break;
            }
        }
        if (pid == 0) {
            pat(index, section, length);
        } else {
            pmt(index, section, length);
        }
    }

    void pat(size_t index, const uint8_t* section, size_t length) {
        ++mReport.patCount;
        // 13 = 5 syntax bytes + one 4-byte program entry + 4 CRC bytes.
        if (section[0] != 0x00 || length != 13) {
            fail(index, "PAT is not one program");
            return;
        }
        // The PID is in the program entry that starts at byte 8.
        int pmt_pid = (section[10] & 0x1F) << 8 | section[11];
        if (mReport.pmtPid >= 0 && pmt_pid != mReport.pmtPid) {
            fail(index, "PAT changes the PMT PID");
        }
        mReport.pmtPid = pmt_pid;
    }

    void pmt(size_t index, const uint8_t* section, size_t length) {
        ++mReport.pmtCount;
        if (section[0] != 0x02) {
            fail(index, "PMT table_id " + std::to_string(section[0]));
            return;
        }
        // PCR_PID at bytes 8..9, program_info_length at 10..11; the stream loop starts after the
        // program descriptors.
        mReport.pcrPid = (section[8] & 0x1F) << 8 | section[9];
        size_t info_length = size_t(section[10] & 0x0F) << 8 | section[11];
        size_t pos = 12 + info_length;
        // End of the stream loop: 3 header bytes plus section_length, minus the 4-byte CRC_32.
        size_t end = 3 + length - 4;
        mReport.streamTypes.clear();
        mReport.streamOrder.clear();
        while (pos + 5 <= end) {
            uint16_t es_pid = uint16_t((section[pos + 1] & 0x1F) << 8 | section[pos + 2]);
            mReport.streamTypes[es_pid] = section[pos];
            mReport.streamOrder.push_back(es_pid);
            // Each entry is 5 bytes plus its ES_info_length.
            pos += 5 + (size_t(section[pos + 3] & 0x0F) << 8 | section[pos + 4]);
        }
        // A loop overshooting or stopping short of the CRC means an inconsistent length field.
        if (pos != end) {
            fail(index, "PMT stream loop does not end at the CRC");
        }
    }

    void pes(size_t index, uint16_t pid, bool start, const uint8_t* payload, size_t size,
             bool has_pcr, uint64_t pcr) {
        // Creates an inactive entry the first time a PID is seen.
        OpenPes& open = mOpen[pid];
        if (start) {
            // The previous PES on this PID ends where the new one starts.
            finishPes(open);
            open = OpenPes();
            open.active = true;
            open.pes.pid = pid;
            open.pes.firstPacket = index;
            open.pes.hasPcr = has_pcr;
            open.pes.pcr = pcr;
        } else if (!open.active) {
            // Adaptation-only packets before the first start are allowed; payload there is not.
            if (size > 0) {
                fail(index, "payload on PID " + std::to_string(pid) + " before any PES start");
            }
            return;
        } else if (has_pcr && size > 0) {
            fail(index, "PCR in a continuation packet");
        }
        if (open.active) {
            open.bytes.insert(open.bytes.end(), payload, payload + size);
            if (size > 0 || start) {
                ++open.pes.packetCount;
            }
        }
        // Only PCRs on packets with payload are checked for order; adaptation-only PCRs are
        // skipped.
        if (has_pcr && size > 0 && mOptions.checkOrder) {
            auto last = mLastPcr.find(pid);
            if (last != mLastPcr.end() && pcr < last->second) {
                fail(index, "PCR goes back on PID " + std::to_string(pid));
            }
            mLastPcr[pid] = pcr;
        }
    }

    void finishPes(OpenPes& open) {
        if (!open.active) {
            return;
        }
        open.active = false;
        Pes& pes = open.pes;
        const std::vector<uint8_t>& b = open.bytes;
        size_t index = pes.firstPacket;
        // The fixed part of the header is 9 bytes, starting with the 00 00 01 prefix.
        if (b.size() < 9 || b[0] != 0 || b[1] != 0 || b[2] != 1) {
            fail(index, "PES without a start code");
            return;
        }
        pes.streamId = b[3];
        pes.packetLength = uint16_t(b[4] << 8 | b[5]);
        // 0 means unbounded; otherwise it counts the bytes after the 6-byte prefix.
        if (pes.packetLength != 0 && pes.packetLength != b.size() - 6) {
            fail(index, "PES_packet_length " + std::to_string(pes.packetLength) + " for " +
                            std::to_string(b.size() - 6) + " bytes");
        }
        // The first header byte must start with the '10' bits.
        if ((b[6] & 0xC0) != 0x80) {
            fail(index, "PES header marker bits");
        }
        int flags = b[7] >> 6;
        pes.headerDataLength = b[8];
        // PTS_DTS_flags 01 is forbidden; the header data must fit in the collected bytes.
        if (flags == 1 || 9u + pes.headerDataLength > b.size()) {
            fail(index, "bad PES header");
            return;
        }
        // Flags 10 mean PTS only, 11 mean PTS and DTS.
        pes.hasPts = flags & 2;
        pes.hasDts = flags == 3;
        if (pes.hasPts) {
            // The PTS prefix nibble is 3 when a DTS follows and 2 when it stands alone.
            if ((b[9] >> 4) != (pes.hasDts ? 3 : 2) || !markersOk(b.data() + 9)) {
                fail(index, "PTS prefix or markers");
            }
            pes.pts = timestamp(b.data() + 9);
        }
        if (pes.hasDts) {
            if ((b[14] >> 4) != 1 || !markersOk(b.data() + 14)) {
                fail(index, "DTS prefix or markers");
            }
            pes.dts = timestamp(b.data() + 14);
        } else {
            // Without a DTS the decoding time equals the PTS; with neither, both stay 0.
            pes.dts = pes.pts;
        }
        // The elementary stream bytes are what follows the header data.
        pes.payload.assign(b.begin() + 9 + pes.headerDataLength, b.end());
        if (mOptions.checkOrder) {
            order(pes);
        }
        mReport.pes.push_back(std::move(pes));
    }

    void order(const Pes& pes) {
        if (pes.pts < pes.dts) {
            fail(pes.firstPacket, "PTS before DTS");
        }
        // DTS is in 90 kHz units and PCR in 27 MHz, hence ×300. Example: DTS 90000 allows a PCR up
        // to 27,000,000.
        if (pes.hasPcr && pes.pcr > pes.dts * 300) {
            fail(pes.firstPacket, "PCR after the PES's DTS");
        }
        auto last = mLastDts.find(pes.pid);
        if (last != mLastDts.end() && pes.dts < last->second) {
            fail(pes.firstPacket, "DTS goes back on PID " + std::to_string(pes.pid));
        }
        // Kept per PID, so streams on different PIDs may interleave freely.
        mLastDts[pes.pid] = pes.dts;
    }

    Options mOptions;
    Report& mReport;
    std::map<uint16_t, OpenPes> mOpen;
    std::map<uint16_t, uint64_t> mLastPcr;
    std::map<uint16_t, uint64_t> mLastDts;
};

}  // namespace detail

// The report is returned by value; errors are collected in it and never thrown.
inline Report checkTs(const uint8_t* data, size_t size, const Options& options = Options()) {
    Report report;
    detail::Checker(options, report).run(data, size);
    return report;
}

}  // namespace tscheck
