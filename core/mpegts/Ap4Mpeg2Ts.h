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
        [[nodiscard]] virtual AP4_Result WriteSample(AP4_Sample& sample,
                                                     AP4_DataBuffer& sample_data, bool with_pcr,
                                                     AP4_ByteStream& output) = 0;

    protected:
        // WritePES for a payload of prefix then data, without joining them first.
        [[nodiscard]] AP4_Result WritePESWithPrefix(const AP4_UI08* prefix, AP4_UI32 prefix_size,
                                                    const AP4_UI08* data, AP4_UI32 data_size,
                                                    AP4_UI64 dts, bool with_dts, AP4_UI64 pts,
                                                    bool with_pcr, AP4_ByteStream& output);

        SampleStream(AP4_UI16 pid, AP4_UI08 stream_type, AP4_UI16 stream_id, AP4_UI32 timescale,
                     const AP4_UI08* descriptor, AP4_UI32 descriptor_length);

        // What of a PES packet is still to be packed: the header and prefix (head), which go
        // into the first TS packet, then the data.
        struct PesCursor {
            const AP4_UI08* head;
            AP4_UI32 head_size;
            const AP4_UI08* data;
            AP4_UI64 remaining;  // head included while first
            bool first;
        };
        // Packs whole TS packets of the PES packet into out, at most max_packets of them,
        // counting each; returns how many.
        AP4_UI32 PackPesPackets(PesCursor& cursor, bool with_pcr, AP4_UI64 pcr, AP4_UI08* out,
                                AP4_UI32 max_packets);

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

// The most bytes a writer writes for one segment: PAT, PMT, one PES packet per sample (each
// written by WriteSample, with or without a PCR) and the trailer of WriteMPEG2PacketCCTO16.
// Add every sample with the size of the data it will be given; the bound holds for samples
// written in any order.
class AP4_Mpeg2TsSizeBound {
public:
    void AddAudioSample(AP4_Size data_size);
    void AddVideoSample(AP4_Size data_size);
    AP4_UI64 GetBytes() const { return m_Packets * AP4_MPEG2TS_PACKET_SIZE; }

private:
    // PAT and PMT, then at most 15 fillers on each of the four PIDs.
    AP4_UI64 m_Packets = 2 + 4 * 15;
};

class AP4_Mpeg2TsAudioSampleStream : public AP4_Mpeg2TsWriter::SampleStream {
public:
    // Note the order: PID first, unlike the writer's setters.
    static AP4_Result Create(AP4_UI16 pid, AP4_UI32 timescale, AP4_UI08 stream_type,
                             AP4_UI16 stream_id, AP4_Mpeg2TsWriter::SampleStream*& stream,
                             const AP4_UI08* descriptor, AP4_UI32 descriptor_length);
    ~AP4_Mpeg2TsAudioSampleStream() override = default;

    // The sample's bytes (ADTS frames) are the PES payload unchanged; PTS only.
    AP4_Result WriteSample(AP4_Sample& sample, AP4_DataBuffer& sample_data, bool with_pcr,
                           AP4_ByteStream& output) override;

private:
    using SampleStream::SampleStream;
};

class AP4_Mpeg2TsVideoSampleStream : public AP4_Mpeg2TsWriter::SampleStream {
public:
    static AP4_Result Create(AP4_UI16 pid, AP4_UI32 timescale, AP4_UI08 stream_type,
                             AP4_UI16 stream_id, AP4_Mpeg2TsWriter::SampleStream*& stream,
                             const AP4_UI08* descriptor, AP4_UI32 descriptor_length);
    ~AP4_Mpeg2TsVideoSampleStream() override = default;

    // The sample's bytes (one H.264 access unit in Annex B form) behind an access unit
    // delimiter; PTS and DTS always.
    AP4_Result WriteSample(AP4_Sample& sample, AP4_DataBuffer& sample_data, bool with_pcr,
                           AP4_ByteStream& output) override;

private:
    using SampleStream::SampleStream;
};
