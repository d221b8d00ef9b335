#pragma once
// AP4_Mpeg2TsWriter: muxes one segment's samples into an MPEG-2 transport stream (ISO/IEC
// 13818-1) with one program of at most one audio and one video stream: PAT, PMT, one PES
// packet per sample, then filler packets that leave every PID's continuity counter at a
// multiple of 16, so segments played back to back continue each PID's count without a jump.
//
// A writer lives for one segment on one thread. It owns its streams; the SampleStream
// pointers the setters hand out are borrowed and valid until the writer is destroyed.
// Packets go to the output whole: each Write carries one packet or a batch of whole packets,
// so an output that refuses a write whole (as AP4_MemoryByteStream does at its ceiling) never
// ends in a partial packet, and counters count only packets that went out. The first refusal
// stops the call that met it and is returned.

#include "core/mpegts/Ap4ByteStream.h"
#include "core/mpegts/Ap4DataBuffer.h"
#include "core/mpegts/Ap4Results.h"
#include "core/mpegts/Ap4Sample.h"

constexpr AP4_UI32 AP4_MPEG2TS_PACKET_SIZE = 188;
constexpr AP4_UI32 AP4_MPEG2TS_PACKET_PAYLOAD_SIZE = 184;
constexpr AP4_UI16 AP4_MPEG2_TS_DEFAULT_PID_PMT = 0x100;
constexpr AP4_UI16 AP4_MPEG2_TS_DEFAULT_PID_AUDIO = 0x101;
constexpr AP4_UI16 AP4_MPEG2_TS_DEFAULT_PID_VIDEO = 0x102;
constexpr AP4_UI16 AP4_MPEG2_TS_DEFAULT_STREAM_ID_AUDIO = 0xC0;
constexpr AP4_UI16 AP4_MPEG2_TS_DEFAULT_STREAM_ID_VIDEO = 0xE0;
constexpr AP4_UI08 AP4_MPEG2_STREAM_TYPE_ISO_IEC_13818_7 = 0x0F;  // AAC in ADTS
constexpr AP4_UI08 AP4_MPEG2_STREAM_TYPE_AVC = 0x1B;              // H.264
// The highest PID plus one: PIDs are 13-bit fields.
constexpr AP4_UI32 AP4_MPEG2TS_PID_LIMIT = 0x2000;
// A PMT must fit one packet: its section_length can be at most 180, so the ES_info
// descriptors of both streams together may take 157 bytes.
constexpr AP4_UI32 AP4_MPEG2TS_MAX_PMT_SECTION_LENGTH = 180;
// The largest audio payload a 16-bit PES_packet_length can describe (65,535 - 8).
constexpr AP4_UI32 AP4_MPEG2TS_MAX_AUDIO_PES_PAYLOAD = 65527;
// The most bytes that go before a PES packet's payload in its first TS packet: a PES header
// with PTS and DTS (19) and the access unit delimiter put before video (6).
constexpr AP4_UI32 AP4_MPEG2TS_MAX_PES_HEAD = 25;

// Bytes somewhere in memory: a part of a PES packet's payload.
struct AP4_Mpeg2TsSpan {
    const AP4_UI08* data = nullptr;
    AP4_UI64 size = 0;
};

// The payload of one PES packet, handed to the writer a span at a time, so that it can be
// made of pieces that lie apart (a header made for it, then bytes where they were read) and be
// packed a few TS packets at a time. Used by one writer on one thread.
class AP4_Mpeg2TsPayload {
public:
    virtual ~AP4_Mpeg2TsPayload() = default;
    // The bytes of all its spans together.
    virtual AP4_UI64 GetSize() const = 0;
    // The next span, in order; false once there is none. The bytes must stay where they are
    // until the PES packet is packed.
    virtual bool NextSpan(AP4_Mpeg2TsSpan& span) = 0;
};

// A payload of one span.
class AP4_Mpeg2TsSpanPayload : public AP4_Mpeg2TsPayload {
public:
    AP4_Mpeg2TsSpanPayload(const AP4_UI08* data, AP4_UI64 size) : m_Span{data, size} {}
    AP4_UI64 GetSize() const override { return m_Span.size; }
    bool NextSpan(AP4_Mpeg2TsSpan& span) override {
        if (m_Taken) {
            return false;
        }
        m_Taken = true;
        span = m_Span;
        return true;
    }

private:
    AP4_Mpeg2TsSpan m_Span;
    bool m_Taken = false;
};

class AP4_Mpeg2TsWriter {
public:
    // One PID and its continuity counter.
    class Stream {
    public:
        explicit Stream(AP4_UI16 pid);
        virtual ~Stream() = default;

        AP4_UI16 GetPID() const { return m_PID; }
        AP4_UI32 GetContinuityCounter() const { return m_ContinuityCounter; }

        // Writes the 4-byte header and the adaptation field of one packet whose payload the
        // caller writes next. payload_size is in-out: the payload wanted (at most 184), then
        // the payload the caller must write (less only when the PCR needs room). pcr is in
        // 27 MHz units.
        [[nodiscard]] AP4_Result WritePacketHeader(bool payload_start, AP4_UI32& payload_size,
                                                   bool with_pcr, AP4_UI64 pcr,
                                                   AP4_ByteStream& output);
        // Writes filler packets (adaptation field only, PCR 0) until the counter is a
        // multiple of 16.
        [[nodiscard]] AP4_Result WriteMPEG2PacketCCTO16(AP4_ByteStream& output);

    protected:
        // Packs one whole packet into packet (188 bytes) and counts it: header, adaptation
        // field, then a payload made of the prefix_size bytes of prefix followed by data
        // bytes. payload_size is in-out as for WritePacketHeader and includes the prefix.
        void PackPacket(bool payload_start, AP4_UI32& payload_size, bool with_pcr, AP4_UI64 pcr,
                        const AP4_UI08* prefix, AP4_UI32 prefix_size, const AP4_UI08* data,
                        AP4_UI08* packet);
        // Packs one packet and writes it in one piece; a refused packet leaves the counter
        // as it was.
        [[nodiscard]] AP4_Result WritePacket(bool payload_start, AP4_UI32& payload_size,
                                             bool with_pcr, AP4_UI64 pcr, const AP4_UI08* prefix,
                                             AP4_UI32 prefix_size, const AP4_UI08* data,
                                             AP4_ByteStream& output);

        friend class AP4_Mpeg2TsWriter;  // writes the PAT and PMT packets

        // Packs the header and adaptation field into packet (188 bytes), counts the packet
        // and returns the number of bytes packed.
        AP4_UI32 PackPacketHeader(bool payload_start, AP4_UI32& payload_size, bool with_pcr,
                                  AP4_UI64 pcr, AP4_UI08* packet);

        AP4_UI16 m_PID;
        AP4_UI32 m_ContinuityCounter;  // low 4 bits are sent
    };

    // One elementary stream: its PMT entry and its PES packets.
    class SampleStream : public Stream {
    public:
        ~SampleStream() override = default;

        AP4_UI08 GetStreamType() const { return m_StreamType; }
        AP4_UI16 GetStreamId() const { return m_StreamId; }
        AP4_UI32 GetTimeScale() const { return m_TimeScale; }
        const AP4_DataBuffer& GetDescriptor() const { return m_Descriptor; }

        // One PES packet carrying data, over as many TS packets as needed; dts and pts in
        // 90 kHz units, taken modulo 2^33. With with_pcr the first TS packet carries a PCR of
        // 300 x dts (300 x pts without dts). An audio payload beyond 65,527 bytes cannot be
        // described by PES_packet_length and is refused with AP4_ERROR_INVALID_PARAMETERS
        // before anything is written.
        [[nodiscard]] virtual AP4_Result WritePES(const AP4_UI08* data, AP4_UI32 data_size,
                                                  AP4_UI64 dts, bool with_dts, AP4_UI64 pts,
                                                  bool with_pcr, AP4_ByteStream& output);
        // One sample: bytes from sample_data, timestamps (m_TimeScale units) from sample.
        [[nodiscard]] AP4_Result WriteSample(AP4_Sample& sample, AP4_DataBuffer& sample_data,
                                             bool with_pcr, AP4_ByteStream& output);
        // The same for a payload handed out in spans. WritePES and both WriteSample calls pack
        // each TS packet on its own, the plain way (the reference that PackPackets is checked
        // against); a payload that ends before its size is padded with zeros, as PackPackets
        // pads it.
        [[nodiscard]] AP4_Result WriteSample(const AP4_Sample& sample, AP4_Mpeg2TsPayload& payload,
                                             bool with_pcr, AP4_ByteStream& output);

        // One PES packet packed a few TS packets at a time into memory of the caller's, for a
        // writer that sends a segment while it is being made. StartSample fills it; then each
        // PackPackets call packs the next whole TS packets until Done(). Plain data; the spans'
        // bytes must stay where they are until the packet is done.
        struct PesPacking {
            AP4_UI08 head[AP4_MPEG2TS_MAX_PES_HEAD];
            AP4_UI32 head_size = 0;
            AP4_Mpeg2TsPayload* payload = nullptr;  // borrowed
            AP4_Mpeg2TsSpan span;                   // the span the next payload bytes come from
            AP4_UI64 span_offset = 0;               // and where in it
            AP4_UI64 remaining = 0;     // bytes of the PES packet still to pack, head included
            AP4_UI64 packets_left = 0;  // TS packets still to pack
            bool first = true;          // the next TS packet starts the PES packet
            bool with_pcr = false;
            AP4_UI64 pcr = 0;
            bool short_payload = false;  // the payload gave fewer bytes than its size
            bool Done() const { return packets_left == 0; }
        };
        // Prepares the PES packet of one sample: the same bytes WriteSample writes for a
        // payload of those bytes. AP4_ERROR_INVALID_PARAMETERS, as WriteSample, for an audio
        // payload too long. The payload is borrowed until the packet is packed.
        [[nodiscard]] AP4_Result StartSample(const AP4_Sample& sample, AP4_Mpeg2TsPayload& payload,
                                             bool with_pcr, PesPacking& packing) const;
        // Packs at most max_packets whole TS packets of the PES packet into out (188 bytes
        // each), counting each on this stream; returns how many. Should the payload end before
        // its size, the rest of the packet is zeros and short_payload is set. The bytes are
        // those the plain writer (WriteSample) writes; they are packed as one copy: the packets
        // whose payload lies within one span, all but the first and last of a PES packet as a
        // rule, take a 4-byte header and a 184-byte copy each, and only the others (where a
        // PES packet starts or ends, or a span does) are packed one by one.
        AP4_UI32 PackPackets(PesPacking& packing, AP4_UI08* out, AP4_UI32 max_packets);
        // The TS packets, each with a PCR in its first, that the PES packet of a payload of
        // payload_size bytes takes on this stream.
        AP4_UI64 PacketCount(AP4_UI64 payload_size) const;

    protected:
        SampleStream(AP4_UI16 pid, AP4_UI08 stream_type, AP4_UI16 stream_id, AP4_UI32 timescale,
                     const AP4_UI08* descriptor, AP4_UI32 descriptor_length);

        // The PES packet's timing and what goes before its payload, as each kind of stream has
        // it: audio a PTS only, video a PTS, a DTS and the access unit delimiter.
        virtual bool HasDts() const = 0;
        virtual const AP4_UI08* PayloadPrefix(AP4_UI32& size) const = 0;
        // Prepares a PES packet with the given 90 kHz times whose payload is prefix then
        // payload.
        [[nodiscard]] AP4_Result StartPES(const AP4_UI08* prefix, AP4_UI32 prefix_size,
                                          AP4_Mpeg2TsPayload& payload, AP4_UI64 dts, bool with_dts,
                                          AP4_UI64 pts, bool with_pcr, PesPacking& packing) const;
        // Packs the whole PES packet into output the plain way: in place where the stream
        // offers room for it, else a batch of whole TS packets at a time.
        [[nodiscard]] AP4_Result WritePacking(PesPacking& packing, AP4_ByteStream& output);
        // The plain packing behind WritePacking: each TS packet on its own, its header by
        // PackPacketHeader's rules and its payload copied span by span.
        AP4_UI32 PackPlainPackets(PesPacking& packing, AP4_UI08* out, AP4_UI32 max_packets);

        AP4_UI08 m_StreamType;
        AP4_UI16 m_StreamId;  // low 8 bits are sent
        AP4_UI32 m_TimeScale;
        AP4_DataBuffer m_Descriptor;
    };

    explicit AP4_Mpeg2TsWriter(AP4_UI16 pmt_pid = AP4_MPEG2_TS_DEFAULT_PID_PMT);
    AP4_Mpeg2TsWriter(const AP4_Mpeg2TsWriter&) = delete;
    AP4_Mpeg2TsWriter& operator=(const AP4_Mpeg2TsWriter&) = delete;
    ~AP4_Mpeg2TsWriter();

    // Create the stream, keep it and hand it out through stream (null on failure). Refused
    // with AP4_ERROR_INVALID_STATE when that stream is already set, and with
    // AP4_ERROR_INVALID_PARAMETERS for a PID that does not fit 13 bits or a descriptor that
    // would make the PMT overflow its packet.
    [[nodiscard]] AP4_Result SetAudioStream(AP4_UI32 timescale, AP4_UI08 stream_type,
                                            AP4_UI16 stream_id, SampleStream*& stream, AP4_UI16 pid,
                                            const AP4_UI08* descriptor = nullptr,
                                            AP4_UI32 descriptor_length = 0);
    [[nodiscard]] AP4_Result SetVideoStream(AP4_UI32 timescale, AP4_UI08 stream_type,
                                            AP4_UI16 stream_id, SampleStream*& stream, AP4_UI16 pid,
                                            const AP4_UI08* descriptor = nullptr,
                                            AP4_UI32 descriptor_length = 0);

    [[nodiscard]] AP4_Result WritePAT(AP4_ByteStream& output);
    // AP4_ERROR_INVALID_STATE, writing nothing, when no stream is set.
    [[nodiscard]] AP4_Result WritePMT(AP4_ByteStream& output);
    // The segment trailer: video, then audio filler packets, then PAT and PMT packets, until
    // every counter is a multiple of 16.
    [[nodiscard]] AP4_Result WriteMPEG2PacketCCTO16(AP4_ByteStream& output);

private:
    using StreamFactory = AP4_Result (*)(AP4_UI16 pid, AP4_UI32 timescale, AP4_UI08 stream_type,
                                         AP4_UI16 stream_id, SampleStream*& stream,
                                         const AP4_UI08* descriptor, AP4_UI32 descriptor_length);
    // The setters' work: slot is the stream being set, other the one of the other kind.
    [[nodiscard]] AP4_Result SetStream(StreamFactory create, SampleStream*& slot,
                                       const SampleStream* other, AP4_UI32 timescale,
                                       AP4_UI08 stream_type, AP4_UI16 stream_id,
                                       SampleStream*& stream, AP4_UI16 pid,
                                       const AP4_UI08* descriptor, AP4_UI32 descriptor_length);

    Stream* m_PAT;          // owned
    Stream* m_PMT;          // owned
    SampleStream* m_Audio;  // owned, may be null
    SampleStream* m_Video;  // owned, may be null
};

// The exact bytes a writer writes for one segment: PAT, PMT, one PES packet per sample
// written by WriteSample with a PCR (or StartSample), and the trailer of
// WriteMPEG2PacketCCTO16, which pads every PID's counter to a multiple of 16. Add every sample
// with the size of its payload, in any order; known before any sample's bytes are.
class AP4_Mpeg2TsSegmentSize {
public:
    void AddAudioSample(AP4_UI64 data_size);
    void AddVideoSample(AP4_UI64 data_size);
    AP4_UI64 GetBytes() const;

private:
    AP4_UI64 m_AudioPackets = 0;
    AP4_UI64 m_VideoPackets = 0;
};

class AP4_Mpeg2TsAudioSampleStream : public AP4_Mpeg2TsWriter::SampleStream {
public:
    // Note the order: PID first, unlike the writer's setters.
    static AP4_Result Create(AP4_UI16 pid, AP4_UI32 timescale, AP4_UI08 stream_type,
                             AP4_UI16 stream_id, AP4_Mpeg2TsWriter::SampleStream*& stream,
                             const AP4_UI08* descriptor, AP4_UI32 descriptor_length);
    ~AP4_Mpeg2TsAudioSampleStream() override = default;

private:
    using SampleStream::SampleStream;
    // The sample's bytes (ADTS frames) are the PES payload unchanged; PTS only.
    bool HasDts() const override { return false; }
    const AP4_UI08* PayloadPrefix(AP4_UI32& size) const override;
};

class AP4_Mpeg2TsVideoSampleStream : public AP4_Mpeg2TsWriter::SampleStream {
public:
    static AP4_Result Create(AP4_UI16 pid, AP4_UI32 timescale, AP4_UI08 stream_type,
                             AP4_UI16 stream_id, AP4_Mpeg2TsWriter::SampleStream*& stream,
                             const AP4_UI08* descriptor, AP4_UI32 descriptor_length);
    ~AP4_Mpeg2TsVideoSampleStream() override = default;

private:
    using SampleStream::SampleStream;
    // The sample's bytes (one H.264 access unit in Annex B form) behind an access unit
    // delimiter; PTS and DTS always.
    bool HasDts() const override { return true; }
    const AP4_UI08* PayloadPrefix(AP4_UI32& size) const override;
};
