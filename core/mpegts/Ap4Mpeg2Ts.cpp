#include "core/mpegts/Ap4Mpeg2Ts.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/mpegts/Ap4Utils.h"

namespace {

// Every run of stuffing is taken from the start of this table; none is longer than 182.
constexpr std::array<AP4_UI08, AP4_MPEG2TS_PACKET_SIZE> MakeStuffing() {
    std::array<AP4_UI08, AP4_MPEG2TS_PACKET_SIZE> bytes{};
    for (AP4_UI08& b : bytes) {
        b = 0xFF;
    }
    return bytes;
}
constexpr std::array<AP4_UI08, AP4_MPEG2TS_PACKET_SIZE> StuffingBytes = MakeStuffing();

// MSB-first table of the MPEG-2 CRC-32 (generator 0x04C11DB7, ISO/IEC 13818-1 Annex A):
// entry i is the register after shifting i, placed in the top byte, through 8 rounds.
constexpr std::array<AP4_UI32, 256> MakeCrcTable() {
    std::array<AP4_UI32, 256> table{};
    for (AP4_UI32 i = 0; i < 256; ++i) {
        AP4_UI32 reg = i << 24;
        for (int round = 0; round < 8; ++round) {
            reg = (reg & 0x80000000u) ? (reg << 1) ^ 0x04C11DB7u : reg << 1;
        }
        table[i] = reg;
    }
    return table;
}
constexpr std::array<AP4_UI32, 256> CRC_Table = MakeCrcTable();

// Register starts at all ones; no final inversion.
AP4_UI32 ComputeCRC(const AP4_UI08* data, AP4_Size size) {
    AP4_UI32 crc = 0xFFFFFFFF;
    for (AP4_Size i = 0; i < size; ++i) {
        crc = (crc << 8) ^ CRC_Table[((crc >> 24) ^ data[i]) & 0xFF];
    }
    return crc;
}

constexpr AP4_UI64 kTimestampMask = (AP4_UI64(1) << 33) - 1;
constexpr AP4_UI32 kPcrAdaptationSize = 8;  // length byte, flags byte, 6 PCR bytes
constexpr AP4_UI32 kPsiScratchSize = 1024;
constexpr AP4_UI08 kAccessUnitDelimiter[6] = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0};
constexpr AP4_UI32 kMaxPesPrefix = sizeof(kAccessUnitDelimiter);
constexpr AP4_UI32 kBatchPackets = 16;
// PES headers: with a PTS only (audio), and with a PTS and a DTS (video).
constexpr AP4_UI32 kAudioPesHeaderSize = 14;
constexpr AP4_UI32 kVideoPesHeaderSize = 19;

// 33-bit timestamp with its 4-bit prefix and marker bits (ISO/IEC 13818-1 2.4.3.7), 5 bytes:
//   prefix(4) ts[32..30](3) 1 | ts[29..22](8) | ts[21..15](7) 1 | ts[14..7](8) | ts[6..0](7) 1
void PackTimestamp(AP4_UI32 prefix, AP4_UI64 timestamp, AP4_UI08* out) {
    timestamp &= kTimestampMask;
    out[0] = static_cast<AP4_UI08>(prefix << 4 | ((timestamp >> 29) & 0x0E) | 1);
    out[1] = static_cast<AP4_UI08>(timestamp >> 22);
    out[2] = static_cast<AP4_UI08>(((timestamp >> 14) & 0xFE) | 1);
    out[3] = static_cast<AP4_UI08>(timestamp >> 7);
    out[4] = static_cast<AP4_UI08>((timestamp << 1) | 1);
}

// program_clock_reference_base(33) reserved '111111'(6) program_clock_reference_extension(9),
// 6 bytes: base[32..25] | base[24..17] | base[16..9] | base[8..1] |
//          base[0] 111111 ext[8] | ext[7..0]
void PackPcr(AP4_UI64 pcr, AP4_UI08* out) {
    const AP4_UI64 base = (pcr / 300) & kTimestampMask;
    const auto extension = static_cast<AP4_UI32>(pcr % 300);
    out[0] = static_cast<AP4_UI08>(base >> 25);
    out[1] = static_cast<AP4_UI08>(base >> 17);
    out[2] = static_cast<AP4_UI08>(base >> 9);
    out[3] = static_cast<AP4_UI08>(base >> 1);
    out[4] = static_cast<AP4_UI08>((base & 1) << 7 | 0x7E | extension >> 8);
    out[5] = static_cast<AP4_UI08>(extension);
}

// Header (ISO/IEC 13818-1 2.4.3.2):
//   sync_byte 0x47 (8) | transport_error 0 (1) | payload_unit_start (1) | priority 0 (1)
//   PID (13) | scrambling 00 (2) | adaptation_field_control (2) | continuity_counter (4)
// Adaptation field of A bytes: A = 8 with a PCR, widened to fill the packet when the payload
// is short; A = 1 is the length byte alone.
// The packing helpers are file-local so that the per-packet path can be inlined (members of a
// shared library are called through its PLT).
inline AP4_UI32 PackHeader(AP4_UI16 pid, AP4_UI32 counter, bool payload_start,
                           AP4_UI32& payload_size, bool with_pcr, AP4_UI64 pcr, AP4_UI08* packet) {
    AP4_UI32 adaptation_size = with_pcr ? kPcrAdaptationSize : 0;
    if (payload_size + adaptation_size >= AP4_MPEG2TS_PACKET_PAYLOAD_SIZE + 1) {
        payload_size = AP4_MPEG2TS_PACKET_PAYLOAD_SIZE - adaptation_size;
    } else if (payload_size + adaptation_size < AP4_MPEG2TS_PACKET_PAYLOAD_SIZE) {
        adaptation_size = AP4_MPEG2TS_PACKET_PAYLOAD_SIZE - payload_size;
    }

    packet[0] = 0x47;
    packet[1] = static_cast<AP4_UI08>((payload_start ? 0x40 : 0x00) | ((pid >> 8) & 0x1F));
    packet[2] = static_cast<AP4_UI08>(pid & 0xFF);
    packet[3] = static_cast<AP4_UI08>((adaptation_size ? 0x30 : 0x10) | (counter & 0x0F));
    if (adaptation_size == 0) {
        return 4;
    }
    packet[4] = static_cast<AP4_UI08>(adaptation_size - 1);
    if (adaptation_size == 1) {
        return 5;
    }
    packet[5] = with_pcr ? 0x10 : 0x00;
    AP4_UI32 packed = 6;
    if (with_pcr) {
        PackPcr(pcr, packet + packed);
        packed += 6;
    }
    AP4_UI32 stuffing = 4 + adaptation_size - packed;
    std::memcpy(packet + packed, StuffingBytes.data(), stuffing);
    return packed + stuffing;
}

// A whole packet: header and adaptation field, then prefix_size bytes of prefix and the rest
// of the payload from data.
inline void PackWhole(AP4_UI16 pid, AP4_UI32 counter, bool payload_start, AP4_UI32& payload_size,
                      bool with_pcr, AP4_UI64 pcr, const AP4_UI08* prefix, AP4_UI32 prefix_size,
                      const AP4_UI08* data, AP4_UI08* packet) {
    AP4_UI32 header_size =
        PackHeader(pid, counter, payload_start, payload_size, with_pcr, pcr, packet);
    if (header_size == 4 && prefix_size == 0) {
        // The common packet, a full payload behind a plain header: a copy of constant size
        // compiles to vector moves (the general one became a slow string instruction).
        std::memcpy(packet + 4, data, AP4_MPEG2TS_PACKET_PAYLOAD_SIZE);
        return;
    }
    if (prefix_size != 0) {
        std::memcpy(packet + header_size, prefix, prefix_size);
    }
    if (payload_size > prefix_size) {
        std::memcpy(packet + header_size + prefix_size, data, payload_size - prefix_size);
    }
}

// The TS packets of a PES packet of payload_size bytes (header included): the first carries
// an adaptation field of 8 bytes when it has a PCR, the others none.
AP4_UI64 PesPacketCount(AP4_UI64 payload_size, bool with_pcr) {
    const AP4_UI64 first = AP4_MPEG2TS_PACKET_PAYLOAD_SIZE - (with_pcr ? kPcrAdaptationSize : 0);
    if (payload_size <= first) {
        return 1;
    }
    return 1 + (payload_size - first + AP4_MPEG2TS_PACKET_PAYLOAD_SIZE - 1) /
                   AP4_MPEG2TS_PACKET_PAYLOAD_SIZE;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Stream

AP4_Mpeg2TsWriter::Stream::Stream(AP4_UI16 pid) : m_PID(pid), m_ContinuityCounter(0) {}

AP4_UI32 AP4_Mpeg2TsWriter::Stream::PackPacketHeader(bool payload_start, AP4_UI32& payload_size,
                                                     bool with_pcr, AP4_UI64 pcr,
                                                     AP4_UI08* packet) {
    return PackHeader(m_PID, m_ContinuityCounter++, payload_start, payload_size, with_pcr, pcr,
                      packet);
}

AP4_Result AP4_Mpeg2TsWriter::Stream::WritePacketHeader(bool payload_start, AP4_UI32& payload_size,
                                                        bool with_pcr, AP4_UI64 pcr,
                                                        AP4_ByteStream& output) {
    AP4_UI08 packet[AP4_MPEG2TS_PACKET_SIZE];
    AP4_UI32 counter = m_ContinuityCounter;
    AP4_UI32 header_size = PackPacketHeader(payload_start, payload_size, with_pcr, pcr, packet);
    AP4_Result result = output.Write(packet, header_size);
    if (AP4_FAILED(result)) {
        m_ContinuityCounter = counter;
    }
    return result;
}

void AP4_Mpeg2TsWriter::Stream::PackPacket(bool payload_start, AP4_UI32& payload_size,
                                           bool with_pcr, AP4_UI64 pcr, const AP4_UI08* prefix,
                                           AP4_UI32 prefix_size, const AP4_UI08* data,
                                           AP4_UI08* packet) {
    PackWhole(m_PID, m_ContinuityCounter++, payload_start, payload_size, with_pcr, pcr, prefix,
              prefix_size, data, packet);
}

AP4_Result AP4_Mpeg2TsWriter::Stream::WritePacket(bool payload_start, AP4_UI32& payload_size,
                                                  bool with_pcr, AP4_UI64 pcr,
                                                  const AP4_UI08* prefix, AP4_UI32 prefix_size,
                                                  const AP4_UI08* data, AP4_ByteStream& output) {
    AP4_UI08 packet[AP4_MPEG2TS_PACKET_SIZE];
    AP4_UI32 counter = m_ContinuityCounter;
    PackPacket(payload_start, payload_size, with_pcr, pcr, prefix, prefix_size, data, packet);
    AP4_Result result = output.Write(packet, AP4_MPEG2TS_PACKET_SIZE);
    if (AP4_FAILED(result)) {
        m_ContinuityCounter = counter;
    }
    return result;
}

AP4_Result AP4_Mpeg2TsWriter::Stream::WriteMPEG2PacketCCTO16(AP4_ByteStream& output) {
    while (m_ContinuityCounter % 16 != 0) {
        // Adaptation field only (control 11, length 183), flags 0x10 with PCR 0: the filler
        // carries no clock and no payload.
        AP4_UI32 payload_size = 0;
        AP4_Result result = WritePacket(false, payload_size, true, 0, nullptr, 0, nullptr, output);
        if (AP4_FAILED(result)) {
            return result;
        }
    }
    return AP4_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// SampleStream

AP4_Mpeg2TsWriter::SampleStream::SampleStream(AP4_UI16 pid, AP4_UI08 stream_type,
                                              AP4_UI16 stream_id, AP4_UI32 timescale,
                                              const AP4_UI08* descriptor,
                                              AP4_UI32 descriptor_length)
    : Stream(pid),
      m_StreamType(stream_type),
      m_StreamId(stream_id),
      m_TimeScale(timescale),
      m_Descriptor(descriptor, descriptor_length) {}

// PES header (ISO/IEC 13818-1 2.4.3.6), 14 bytes, or 19 with a DTS:
//   start code 0x000001 (24) | stream_id (8) | PES_packet_length (16)
//   '10' (2) | scrambling 00 | priority 0 | data_alignment 1 | copyright 0 | original 0
//   PTS_DTS_flags (2) | six flags 0 (6) | PES_header_data_length (8) | PTS (40) [| DTS (40)]
AP4_Result AP4_Mpeg2TsWriter::SampleStream::WritePES(const AP4_UI08* data, AP4_UI32 data_size,
                                                     AP4_UI64 dts, bool with_dts, AP4_UI64 pts,
                                                     bool with_pcr, AP4_ByteStream& output) {
    AP4_Mpeg2TsSpanPayload payload(data, data_size);
    PesPacking packing;
    AP4_Result result = StartPES(nullptr, 0, payload, dts, with_dts, pts, with_pcr, packing);
    return AP4_FAILED(result) ? result : WritePacking(packing, output);
}

AP4_Result AP4_Mpeg2TsWriter::SampleStream::StartPES(const AP4_UI08* prefix, AP4_UI32 prefix_size,
                                                     AP4_Mpeg2TsPayload& payload, AP4_UI64 dts,
                                                     bool with_dts, AP4_UI64 pts, bool with_pcr,
                                                     PesPacking& packing) const {
    const AP4_UI32 header_size = with_dts ? kVideoPesHeaderSize : kAudioPesHeaderSize;
    const AP4_UI64 payload_size = prefix_size + payload.GetSize();
    // PES_packet_length counts the bytes after it; only a video PES packet may leave it 0
    // (unbounded), and does so only when its length does not fit the 16 bits. A stated length
    // lets a demuxer hand the access unit on as soon as its last byte arrives instead of
    // waiting for the next PES packet: ffmpeg's reader takes the time of the first packet it
    // hands on as the start of an HLS stream, and lands seeks by it.
    const bool fits = payload_size <= 0xFFFF - (header_size - 6);
    const bool unbounded = m_StreamId == AP4_MPEG2_TS_DEFAULT_STREAM_ID_VIDEO && !fits;
    if (prefix_size > kMaxPesPrefix || (!unbounded && !fits)) {
        return AP4_ERROR_INVALID_PARAMETERS;
    }
    const AP4_UI32 length = unbounded ? 0 : static_cast<AP4_UI32>(header_size + payload_size - 6);
    packing = PesPacking();
    AP4_UI08* head = packing.head;
    head[0] = 0x00;
    head[1] = 0x00;
    head[2] = 0x01;
    head[3] = static_cast<AP4_UI08>(m_StreamId);
    head[4] = static_cast<AP4_UI08>(length >> 8);
    head[5] = static_cast<AP4_UI08>(length);
    head[6] = 0x84;                    // '10', not scrambled, data_alignment_indicator
    head[7] = with_dts ? 0xC0 : 0x80;  // PTS_DTS_flags
    head[8] = static_cast<AP4_UI08>(header_size - 9);
    PackTimestamp(with_dts ? 3 : 2, pts, head + 9);
    if (with_dts) {
        PackTimestamp(1, dts, head + 14);
    }

    // The PES header and the prefix (at most 25 bytes) always fit the first packet.
    if (prefix_size != 0) {
        std::memcpy(packing.head + header_size, prefix, prefix_size);
    }
    packing.head_size = header_size + prefix_size;
    packing.payload = &payload;
    packing.remaining = packing.head_size + payload.GetSize();
    packing.packets_left = PesPacketCount(packing.remaining, with_pcr);
    packing.with_pcr = with_pcr;
    packing.pcr = 300 * (with_dts ? dts : pts);
    return AP4_SUCCESS;
}

AP4_Result AP4_Mpeg2TsWriter::SampleStream::WritePacking(PesPacking& packing,
                                                         AP4_ByteStream& output) {
    // Where the stream offers room for the whole PES packet, its TS packets are packed there
    // in place; otherwise they are packed into a batch on the stack and written a batch at a
    // time: one write per batch instead of one per packet, and still only whole packets. A
    // refused batch leaves the counter as it was before it.
    if (packing.packets_left * AP4_MPEG2TS_PACKET_SIZE <= AP4_MemoryByteStream::MaxSize) {
        const auto bytes = static_cast<AP4_Size>(packing.packets_left * AP4_MPEG2TS_PACKET_SIZE);
        AP4_UI08* room = output.BeginWrite(bytes);
        if (room != nullptr) {
            PackPlainPackets(packing, room, static_cast<AP4_UI32>(packing.packets_left));
            output.EndWrite(bytes);
            return AP4_SUCCESS;
        }
    }
    AP4_UI08 batch[kBatchPackets * AP4_MPEG2TS_PACKET_SIZE];
    while (!packing.Done()) {
        const AP4_UI32 counter_at_batch = m_ContinuityCounter;
        const AP4_UI32 batched = PackPlainPackets(packing, batch, kBatchPackets);
        AP4_Result result = output.Write(batch, batched * AP4_MPEG2TS_PACKET_SIZE);
        if (AP4_FAILED(result)) {
            m_ContinuityCounter = counter_at_batch;
            return result;
        }
    }
    return AP4_SUCCESS;
}

namespace {

// Copies size payload bytes of a PES packet from its spans to out, moving on through them;
// zeros where the payload has no more.
void CopySpans(AP4_Mpeg2TsWriter::SampleStream::PesPacking& packing, AP4_UI08* out, AP4_UI64 size) {
    while (size > 0) {
        if (packing.span_offset == packing.span.size) {
            packing.span_offset = 0;
            if (!packing.payload->NextSpan(packing.span)) {
                packing.span = AP4_Mpeg2TsSpan();
                packing.short_payload = true;
                std::memset(out, 0, static_cast<size_t>(size));
                return;
            }
            continue;
        }
        const AP4_UI64 take = std::min(size, packing.span.size - packing.span_offset);
        std::memcpy(out, packing.span.data + packing.span_offset, static_cast<size_t>(take));
        out += take;
        size -= take;
        packing.span_offset += take;
    }
}

// One TS packet of a PES packet, the plain way: its header by PackHeader's rules (only the
// first packet of a PES packet starts a unit and may carry a PCR), then its payload copied
// span by span.
void PackOnePacket(AP4_Mpeg2TsWriter::SampleStream::PesPacking& packing, AP4_UI16 pid,
                   AP4_UI32 counter, AP4_UI08* packet) {
    auto payload = static_cast<AP4_UI32>(
        std::min<AP4_UI64>(packing.remaining, AP4_MPEG2TS_PACKET_PAYLOAD_SIZE));
    const bool first = packing.first;
    const AP4_UI32 header_size =
        PackHeader(pid, counter, first, payload, first && packing.with_pcr, packing.pcr, packet);
    AP4_UI08* at = packet + header_size;
    AP4_UI32 data = payload;
    if (first) {
        std::memcpy(at, packing.head, packing.head_size);
        at += packing.head_size;
        data -= packing.head_size;
        packing.first = false;
    }
    CopySpans(packing, at, data);
    packing.remaining -= payload;
    --packing.packets_left;
}

}  // namespace

AP4_UI32 AP4_Mpeg2TsWriter::SampleStream::PackPlainPackets(PesPacking& packing, AP4_UI08* out,
                                                           AP4_UI32 max_packets) {
    AP4_UI32 packed = 0;
    while (packing.packets_left > 0 && packed < max_packets) {
        PackOnePacket(packing, m_PID, m_ContinuityCounter++,
                      out + AP4_UI64{packed} * AP4_MPEG2TS_PACKET_SIZE);
        ++packed;
    }
    return packed;
}

AP4_UI32 AP4_Mpeg2TsWriter::SampleStream::PackPackets(PesPacking& packing, AP4_UI08* out,
                                                      AP4_UI32 max_packets) {
    // A packet of the middle of a PES packet: payload only (adaptation_field_control 01), no
    // unit start; the counter goes into the low bits of its last byte.
    const AP4_UI08 header[4] = {0x47, static_cast<AP4_UI08>((m_PID >> 8) & 0x1F),
                                static_cast<AP4_UI08>(m_PID), 0x10};
    AP4_UI32 counter = m_ContinuityCounter;
    AP4_UI32 packed = 0;
    while (packed < max_packets && packing.packets_left > 0) {
        AP4_UI08* packet = out + AP4_UI64{packed} * AP4_MPEG2TS_PACKET_SIZE;
        if (!packing.first && packing.remaining >= AP4_MPEG2TS_PACKET_PAYLOAD_SIZE) {
            // The packets whose whole payload lies in the span at hand.
            while (packing.span_offset == packing.span.size &&
                   packing.payload->NextSpan(packing.span)) {
                packing.span_offset = 0;
            }
            const AP4_UI64 whole =
                std::min(packing.span.size - packing.span_offset, packing.remaining) /
                AP4_MPEG2TS_PACKET_PAYLOAD_SIZE;
            const auto run = static_cast<AP4_UI32>(std::min<AP4_UI64>(whole, max_packets - packed));
            if (run > 0) {
                const AP4_UI08* from = packing.span.data + packing.span_offset;
                for (AP4_UI32 i = 0; i < run; ++i) {
                    std::memcpy(packet, header, sizeof(header));
                    packet[3] = static_cast<AP4_UI08>(0x10 | (counter++ & 0x0F));
                    std::memcpy(packet + 4, from, AP4_MPEG2TS_PACKET_PAYLOAD_SIZE);
                    packet += AP4_MPEG2TS_PACKET_SIZE;
                    from += AP4_MPEG2TS_PACKET_PAYLOAD_SIZE;
                }
                const AP4_UI64 bytes = AP4_UI64{run} * AP4_MPEG2TS_PACKET_PAYLOAD_SIZE;
                packing.span_offset += bytes;
                packing.remaining -= bytes;
                packing.packets_left -= run;
                packed += run;
                continue;
            }
        }
        // Where a PES packet starts or ends, or a packet's payload crosses from one span into
        // the next (or past the payload's last byte): the plain way.
        PackOnePacket(packing, m_PID, counter++, packet);
        ++packed;
    }
    m_ContinuityCounter = counter;
    return packed;
}

AP4_UI64 AP4_Mpeg2TsWriter::SampleStream::PacketCount(AP4_UI64 payload_size) const {
    AP4_UI32 prefix_size = 0;
    (void)PayloadPrefix(prefix_size);
    const AP4_UI32 header_size = HasDts() ? kVideoPesHeaderSize : kAudioPesHeaderSize;
    return PesPacketCount(header_size + AP4_UI64(prefix_size) + payload_size, true);
}

AP4_Result AP4_Mpeg2TsWriter::SampleStream::StartSample(const AP4_Sample& sample,
                                                        AP4_Mpeg2TsPayload& payload, bool with_pcr,
                                                        PesPacking& packing) const {
    const AP4_UI64 dts = AP4_ConvertTime(sample.GetDts(), m_TimeScale, 90000);
    AP4_UI32 prefix_size = 0;
    const AP4_UI08* prefix = PayloadPrefix(prefix_size);
    if (!HasDts()) {
        return StartPES(prefix, prefix_size, payload, dts, false, dts, with_pcr, packing);
    }
    const AP4_UI64 pts = AP4_ConvertTime(
        sample.GetDts() + static_cast<AP4_UI64>(static_cast<AP4_SI64>(sample.GetCtsDelta())),
        m_TimeScale, 90000);
    return StartPES(prefix, prefix_size, payload, dts, true, pts, with_pcr, packing);
}

AP4_Result AP4_Mpeg2TsWriter::SampleStream::WriteSample(AP4_Sample& sample,
                                                        AP4_DataBuffer& sample_data, bool with_pcr,
                                                        AP4_ByteStream& output) {
    AP4_Mpeg2TsSpanPayload payload(sample_data.GetData(), sample_data.GetDataSize());
    return WriteSample(sample, payload, with_pcr, output);
}

AP4_Result AP4_Mpeg2TsWriter::SampleStream::WriteSample(const AP4_Sample& sample,
                                                        AP4_Mpeg2TsPayload& payload, bool with_pcr,
                                                        AP4_ByteStream& output) {
    PesPacking packing;
    AP4_Result result = StartSample(sample, payload, with_pcr, packing);
    return AP4_FAILED(result) ? result : WritePacking(packing, output);
}

// ---------------------------------------------------------------------------------------
// Audio and video sample streams

AP4_Result AP4_Mpeg2TsAudioSampleStream::Create(AP4_UI16 pid, AP4_UI32 timescale,
                                                AP4_UI08 stream_type, AP4_UI16 stream_id,
                                                AP4_Mpeg2TsWriter::SampleStream*& stream,
                                                const AP4_UI08* descriptor,
                                                AP4_UI32 descriptor_length) {
    stream = new AP4_Mpeg2TsAudioSampleStream(pid, stream_type, stream_id, timescale, descriptor,
                                              descriptor_length);
    return AP4_SUCCESS;
}

const AP4_UI08* AP4_Mpeg2TsAudioSampleStream::PayloadPrefix(AP4_UI32& size) const {
    size = 0;
    return nullptr;
}

AP4_Result AP4_Mpeg2TsVideoSampleStream::Create(AP4_UI16 pid, AP4_UI32 timescale,
                                                AP4_UI08 stream_type, AP4_UI16 stream_id,
                                                AP4_Mpeg2TsWriter::SampleStream*& stream,
                                                const AP4_UI08* descriptor,
                                                AP4_UI32 descriptor_length) {
    stream = new AP4_Mpeg2TsVideoSampleStream(pid, stream_type, stream_id, timescale, descriptor,
                                              descriptor_length);
    return AP4_SUCCESS;
}

// Each access unit starts with a delimiter NAL unit (nal_unit_type 9, primary_pic_type 7: any
// slice type), which players use to find picture boundaries. It goes into the first packet
// beside the PES header rather than into a joined copy of the sample.
const AP4_UI08* AP4_Mpeg2TsVideoSampleStream::PayloadPrefix(AP4_UI32& size) const {
    size = sizeof(kAccessUnitDelimiter);
    return kAccessUnitDelimiter;
}

// ---------------------------------------------------------------------------------------
// Segment size

void AP4_Mpeg2TsSegmentSize::AddAudioSample(AP4_UI64 data_size) {
    m_AudioPackets += PesPacketCount(kAudioPesHeaderSize + data_size, true);
}

void AP4_Mpeg2TsSegmentSize::AddVideoSample(AP4_UI64 data_size) {
    m_VideoPackets +=
        PesPacketCount(kVideoPesHeaderSize + sizeof(kAccessUnitDelimiter) + data_size, true);
}

AP4_UI64 AP4_Mpeg2TsSegmentSize::GetBytes() const {
    // PAT and PMT once each, then repeated in the trailer until each counter reaches 16; each
    // elementary stream padded up to a multiple of 16 packets.
    const auto padded = [](AP4_UI64 packets) { return (packets + 15) / 16 * 16; };
    return (16 + 16 + padded(m_AudioPackets) + padded(m_VideoPackets)) * AP4_MPEG2TS_PACKET_SIZE;
}

// ---------------------------------------------------------------------------------------
// Writer

AP4_Mpeg2TsWriter::AP4_Mpeg2TsWriter(AP4_UI16 pmt_pid)
    : m_PAT(new Stream(0)), m_PMT(new Stream(pmt_pid)), m_Audio(nullptr), m_Video(nullptr) {}

AP4_Mpeg2TsWriter::~AP4_Mpeg2TsWriter() {
    delete m_PAT;
    delete m_PMT;
    delete m_Audio;
    delete m_Video;
}

AP4_Result AP4_Mpeg2TsWriter::SetStream(StreamFactory create, SampleStream*& slot,
                                        const SampleStream* other, AP4_UI32 timescale,
                                        AP4_UI08 stream_type, AP4_UI16 stream_id,
                                        SampleStream*& stream, AP4_UI16 pid,
                                        const AP4_UI08* descriptor, AP4_UI32 descriptor_length) {
    stream = nullptr;
    if (descriptor == nullptr) {
        descriptor_length = 0;
    }
    // A second stream of the same kind would free the one handed out before.
    if (slot != nullptr) {
        return AP4_ERROR_INVALID_STATE;
    }
    if (pid >= AP4_MPEG2TS_PID_LIMIT) {
        return AP4_ERROR_INVALID_PARAMETERS;
    }
    // The PMT is written in one packet: refuse a descriptor that would not fit rather than
    // write a section that overflows it.
    AP4_UI64 section_length = 13 + 5 + AP4_UI64(descriptor_length);
    if (other != nullptr) {
        section_length += 5 + other->GetDescriptor().GetDataSize();
    }
    if (section_length > AP4_MPEG2TS_MAX_PMT_SECTION_LENGTH) {
        return AP4_ERROR_INVALID_PARAMETERS;
    }
    AP4_Result result =
        create(pid, timescale, stream_type, stream_id, slot, descriptor, descriptor_length);
    stream = slot;
    return result;
}

AP4_Result AP4_Mpeg2TsWriter::SetAudioStream(AP4_UI32 timescale, AP4_UI08 stream_type,
                                             AP4_UI16 stream_id, SampleStream*& stream,
                                             AP4_UI16 pid, const AP4_UI08* descriptor,
                                             AP4_UI32 descriptor_length) {
    return SetStream(&AP4_Mpeg2TsAudioSampleStream::Create, m_Audio, m_Video, timescale,
                     stream_type, stream_id, stream, pid, descriptor, descriptor_length);
}

AP4_Result AP4_Mpeg2TsWriter::SetVideoStream(AP4_UI32 timescale, AP4_UI08 stream_type,
                                             AP4_UI16 stream_id, SampleStream*& stream,
                                             AP4_UI16 pid, const AP4_UI08* descriptor,
                                             AP4_UI32 descriptor_length) {
    return SetStream(&AP4_Mpeg2TsVideoSampleStream::Create, m_Video, m_Audio, timescale,
                     stream_type, stream_id, stream, pid, descriptor, descriptor_length);
}

// program_association_section (ISO/IEC 13818-1 2.4.4.3), behind pointer_field 0:
//   table_id 0x00 (8) | 1 0 11 (4) | section_length 13 (12) | transport_stream_id 1 (16)
//   11 (2) | version 0 (5) | current_next 1 (1) | section_number 0 (8) | last_section 0 (8)
//   program_number 1 (16) | 111 (3) | program_map_PID (13) | CRC_32 (32)
AP4_Result AP4_Mpeg2TsWriter::WritePAT(AP4_ByteStream& output) {
    AP4_BitWriter bits(kPsiScratchSize);
    bits.Write(0, 8);
    bits.Write(0x00, 8);
    bits.Write(1, 1);
    bits.Write(0, 1);
    bits.Write(3, 2);
    bits.Write(13, 12);
    bits.Write(1, 16);
    bits.Write(3, 2);
    bits.Write(0, 5);
    bits.Write(1, 1);
    bits.Write(0, 8);
    bits.Write(0, 8);
    bits.Write(1, 16);
    bits.Write(7, 3);
    bits.Write(m_PMT->GetPID(), 13);
    bits.Write(ComputeCRC(bits.GetData() + 1, 12), 32);

    AP4_UI32 payload_size = AP4_MPEG2TS_PACKET_PAYLOAD_SIZE;
    return m_PAT->WritePacket(true, payload_size, false, 0, bits.GetData(), 17,
                              StuffingBytes.data(), output);
}

// TS_program_map_section (ISO/IEC 13818-1 2.4.4.8), behind pointer_field 0:
//   table_id 0x02 (8) | 1 0 11 (4) | section_length (12) | program_number 1 (16)
//   11 (2) | version 0 (5) | current_next 1 (1) | section_number 0 (8) | last_section 0 (8)
//   111 (3) | PCR_PID (13) | 1111 (4) | program_info_length 0 (12)
//   per stream, video first: stream_type (8) | 111 (3) | elementary_PID (13) | 1111 (4)
//                            ES_info_length (12) | descriptor bytes
//   CRC_32 (32)
AP4_Result AP4_Mpeg2TsWriter::WritePMT(AP4_ByteStream& output) {
    if (m_Audio == nullptr && m_Video == nullptr) {
        return AP4_ERROR_INVALID_STATE;
    }
    AP4_UI32 section_length = 13;
    for (const SampleStream* stream : {m_Audio, m_Video}) {
        if (stream != nullptr) {
            section_length += 5 + stream->GetDescriptor().GetDataSize();
        }
    }
    const SampleStream* pcr_stream = m_Video != nullptr ? m_Video : m_Audio;

    AP4_BitWriter bits(kPsiScratchSize);
    bits.Write(0, 8);
    bits.Write(0x02, 8);
    bits.Write(1, 1);
    bits.Write(0, 1);
    bits.Write(3, 2);
    bits.Write(section_length, 12);
    bits.Write(1, 16);
    bits.Write(3, 2);
    bits.Write(0, 5);
    bits.Write(1, 1);
    bits.Write(0, 8);
    bits.Write(0, 8);
    bits.Write(7, 3);
    bits.Write(pcr_stream->GetPID(), 13);
    bits.Write(0xF, 4);
    bits.Write(0, 12);
    // Video first: players that take the program's first stream as the one to seek on (as
    // ffmpeg's HLS reader does) then land a seek on a video frame, not on the audio frame
    // before it.
    for (const SampleStream* stream : {m_Video, m_Audio}) {
        if (stream == nullptr) {
            continue;
        }
        const AP4_DataBuffer& descriptor = stream->GetDescriptor();
        bits.Write(stream->GetStreamType(), 8);
        bits.Write(7, 3);
        bits.Write(stream->GetPID(), 13);
        bits.Write(0xF, 4);
        bits.Write(descriptor.GetDataSize(), 12);
        for (AP4_Size i = 0; i < descriptor.GetDataSize(); ++i) {
            bits.Write(descriptor.GetData()[i], 8);
        }
    }
    bits.Write(ComputeCRC(bits.GetData() + 1, section_length - 1), 32);

    AP4_UI32 payload_size = AP4_MPEG2TS_PACKET_PAYLOAD_SIZE;
    return m_PMT->WritePacket(true, payload_size, false, 0, bits.GetData(), section_length + 4,
                              StuffingBytes.data(), output);
}

AP4_Result AP4_Mpeg2TsWriter::WriteMPEG2PacketCCTO16(AP4_ByteStream& output) {
    for (SampleStream* stream : {m_Video, m_Audio}) {
        if (stream != nullptr) {
            AP4_Result result = stream->WriteMPEG2PacketCCTO16(output);
            if (AP4_FAILED(result)) {
                return result;
            }
        }
    }
    while (m_PAT->GetContinuityCounter() % 16 != 0) {
        AP4_Result result = WritePAT(output);
        if (AP4_FAILED(result)) {
            return result;
        }
    }
    while (m_PMT->GetContinuityCounter() % 16 != 0) {
        AP4_Result result = WritePMT(output);
        if (AP4_FAILED(result)) {
            return result;
        }
    }
    return AP4_SUCCESS;
}
