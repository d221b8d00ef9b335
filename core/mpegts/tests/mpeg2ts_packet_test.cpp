// Exact bytes of packet headers, adaptation fields, PES headers, PAT and PMT.
#include <gtest/gtest.h>

#include <string>

#include "core/mpegts/Ap4Mpeg2Ts.h"
#include "core/mpegts/tests/TsChecker.h"
#include "core/mpegts/tests/TsTestUtil.h"

namespace {

using namespace tstest;

constexpr AP4_UI64 kWrap = AP4_UI64(1) << 33;
// Streams of PES packets alone, without PAT and PMT.
const tscheck::Options kPesOnly{false, true, false};
// Parts of a segment: PAT and PMT present, counters not yet padded.
const tscheck::Options kPartial{false, true, true};

// The 4-byte TS header for PID 0x102.
Bytes Hdr(bool start, int control, int counter) {
    return {0x47, uint8_t(start ? 0x41 : 0x01), 0x02, uint8_t(control << 4 | counter)};
}
const Bytes kPcr90000 = {0x00, 0x00, 0xAF, 0xC8, 0x7E, 0x00};

TEST(Ap4Mpeg2TsPacketHeader, AdaptationFieldFillsThePacket) {
    const struct {
        const char* name;
        bool start;
        AP4_UI32 payload_in;
        bool with_pcr;
        AP4_UI64 pcr;
        AP4_UI32 payload_out;
        Bytes bytes;
    } cases[] = {
        {"full payload", true, 184, false, 0, 184, Hdr(true, 1, 0)},
        {"PCR takes 8 bytes of a full payload", true, 184, true, 300 * 90000, 176,
         Cat({Hdr(true, 3, 0), {0x07, 0x10}, kPcr90000})},
        {"176 bytes and a PCR fill it exactly", true, 176, true, 300 * 90000, 176,
         Cat({Hdr(true, 3, 0), {0x07, 0x10}, kPcr90000})},
        {"PCR with extension", true, 184, true, 300 * 90001 + 299, 176,
         Cat({Hdr(true, 3, 0), {0x07, 0x10, 0x00, 0x00, 0xAF, 0xC8, 0xFF, 0x2B}})},
        {"PCR base modulo 2^33", true, 184, true, 300 * (kWrap + 90000), 176,
         Cat({Hdr(true, 3, 0), {0x07, 0x10}, kPcr90000})},
        {"PCR and a short payload", true, 100, true, 300 * 90000, 100,
         Cat({Hdr(true, 3, 0), {0x53, 0x10}, kPcr90000, Stuffing(76)})},
        {"183 left: length byte alone", false, 183, false, 0, 183, Cat({Hdr(false, 3, 0), {0x00}})},
        {"182 left: length 1, flags, no stuffing", false, 182, false, 0, 182,
         Cat({Hdr(false, 3, 0), {0x01, 0x00}})},
        {"24 left", false, 24, false, 0, 24, Cat({Hdr(false, 3, 0), {0x9F, 0x00}, Stuffing(158)})},
        {"1 left", false, 1, false, 0, 1, Cat({Hdr(false, 3, 0), {0xB6, 0x00}, Stuffing(181)})},
        {"counter filler", false, 0, true, 0, 0,
         Cat({Hdr(false, 3, 0), {0xB7, 0x10, 0x00, 0x00, 0x00, 0x00, 0x7E, 0x00}, Stuffing(176)})},
    };
    for (const auto& c : cases) {
        AP4_Mpeg2TsWriter::Stream stream(0x102);
        MemoryStream out;
        AP4_UI32 payload = c.payload_in;
        ASSERT_EQ(stream.WritePacketHeader(c.start, payload, c.with_pcr, c.pcr, *out), AP4_SUCCESS);
        EXPECT_EQ(payload, c.payload_out) << c.name;
        EXPECT_EQ(out.bytes(), c.bytes) << c.name;
        EXPECT_EQ(out.bytes().size() + payload, 188u) << c.name;
        EXPECT_EQ(stream.GetContinuityCounter(), 1u) << c.name;
    }
}

TEST(Ap4Mpeg2TsPacketHeader, CounterSendsItsLowFourBitsAndWraps) {
    AP4_Mpeg2TsWriter::Stream stream(0x102);
    for (int i = 0; i < 17; ++i) {
        MemoryStream out;
        AP4_UI32 payload = 184;
        ASSERT_EQ(stream.WritePacketHeader(false, payload, false, 0, *out), AP4_SUCCESS);
        EXPECT_EQ(out.bytes()[3], 0x10 | (i & 15)) << i;
    }
    EXPECT_EQ(stream.GetContinuityCounter(), 17u);
}

TEST(Ap4Mpeg2TsPes, PtsOnlyHeaderOfAnAudioPes) {
    ChannelWriter w;
    MemoryStream out;
    Bytes frame = {0xAA, 0xBB};
    ASSERT_EQ(w.audio->WritePES(frame.data(), 2, 90000, false, 90000, false, *out), AP4_SUCCESS);
    Bytes packet = out.bytes();
    ASSERT_EQ(packet.size(), 188u);
    // 188 - 4 - 16 payload bytes = 168: an adaptation field of 168 bytes comes first.
    Bytes expected = Cat({{0x47, 0x41, 0x01, 0x30, 167, 0x00},
                          Stuffing(166),
                          {0x00, 0x00, 0x01, 0xC0, 0x00, 0x0A, 0x84, 0x80, 0x05},
                          {0x21, 0x00, 0x05, 0xBF, 0x21},
                          frame});
    EXPECT_EQ(packet, expected);
}

TEST(Ap4Mpeg2TsPes, TimestampsAreWrittenModulo2To33) {
    const struct {
        AP4_UI64 pts;
        AP4_UI64 dts;
        Bytes bytes;  // PTS then DTS fields
    } cases[] = {
        {90000, 90000, {0x31, 0x00, 0x05, 0xBF, 0x21, 0x11, 0x00, 0x05, 0xBF, 0x21}},
        {kWrap + 90000,
         kWrap + 90000,
         {0x31, 0x00, 0x05, 0xBF, 0x21, 0x11, 0x00, 0x05, 0xBF, 0x21}},
        {kWrap - 1, 0, {0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x00, 0x01, 0x00, 0x01}},
        {0x123456789, 0x0ABCDEF01, {0x39, 0x8D, 0x15, 0xCF, 0x13, 0x15, 0xAF, 0x37, 0xDE, 0x03}},
    };
    for (const auto& c : cases) {
        ChannelWriter w;
        MemoryStream out;
        ASSERT_EQ(w.video->WritePES(nullptr, 0, c.dts, true, c.pts, false, *out), AP4_SUCCESS);
        Bytes packet = out.bytes();
        ASSERT_EQ(packet.size(), 188u);
        // The 19-byte header ends the packet.
        EXPECT_EQ(Slice(packet, 188 - 10, 10), c.bytes) << c.pts;
        // A PCR follows the same modulus.
        MemoryStream with_pcr;
        ASSERT_EQ(w.video->WritePES(nullptr, 0, c.dts, true, c.pts, true, *with_pcr), AP4_SUCCESS);
        tscheck::Report r = tscheck::checkTs(with_pcr->GetData(), with_pcr->GetDataSize(),
                                             tscheck::Options{false, false, false});
        ASSERT_EQ(r.pes.size(), 1u);
        EXPECT_EQ(r.pes[0].pcr, 300 * (c.dts % kWrap)) << c.dts;
    }
}

// Splits the PES of one call into its packets and describes each by its adaptation field
// length (-1 when absent) and payload size.
struct PacketShape {
    int adaptation_length;
    int payload;
    bool operator==(const PacketShape& o) const {
        return adaptation_length == o.adaptation_length && payload == o.payload;
    }
};
std::ostream& operator<<(std::ostream& os, const PacketShape& s) {
    return os << "{" << s.adaptation_length << "," << s.payload << "}";
}

TEST(Ap4Mpeg2TsPes, PacketsOfAPesWithAndWithoutPcr) {
    const struct {
        AP4_UI32 pes_size;  // header (14) included
        bool with_pcr;
        std::vector<PacketShape> shapes;
    } cases[] = {
        {176, true, {{7, 176}}},
        {177, true, {{7, 176}, {182, 1}}},
        {200, true, {{7, 176}, {159, 24}}},
        {176 + 183, true, {{7, 176}, {0, 183}}},
        {176 + 182, true, {{7, 176}, {1, 182}}},
        {176 + 184 + 10, true, {{7, 176}, {-1, 184}, {173, 10}}},
        {184, false, {{-1, 184}}},
        {185, false, {{-1, 184}, {182, 1}}},
        {14, false, {{169, 14}}},
        {14, true, {{169, 14}}},
    };
    for (const auto& c : cases) {
        ChannelWriter w;
        MemoryStream out;
        Bytes data = Pattern(c.pes_size - 14, 3);
        ASSERT_EQ(w.audio->WritePES(data.data(), static_cast<AP4_UI32>(data.size()), 90000, false,
                                    90000, c.with_pcr, *out),
                  AP4_SUCCESS);
        Bytes bytes = out.bytes();
        ASSERT_EQ(bytes.size() % 188, 0u);
        std::vector<PacketShape> shapes;
        for (size_t i = 0; i < bytes.size(); i += 188) {
            bool has_af = bytes[i + 3] & 0x20;
            int af = has_af ? bytes[i + 4] : -1;
            shapes.push_back({af, 184 - (has_af ? af + 1 : 0)});
            bool first = i == 0;
            EXPECT_EQ((bytes[i + 1] & 0x40) != 0, first);
            if (has_af && af > 0) {
                EXPECT_EQ(bytes[i + 5], first && c.with_pcr ? 0x10 : 0x00);
            }
        }
        EXPECT_EQ(shapes, c.shapes) << c.pes_size << (c.with_pcr ? " with PCR" : "");
        tscheck::Report r = tscheck::checkTs(bytes.data(), bytes.size(), kPesOnly);
        ASSERT_EQ(r.pes.size(), 1u);
        EXPECT_EQ(r.pes[0].payload, data);
        EXPECT_EQ(r.pes[0].hasPcr, c.with_pcr);
    }
}

TEST(Ap4Mpeg2TsPes, AudioLengthIsPayloadPlus8UpToTheLimit) {
    for (AP4_UI32 n : {0u, 1u, 1000u, AP4_MPEG2TS_MAX_AUDIO_PES_PAYLOAD}) {
        ChannelWriter w;
        MemoryStream out;
        Bytes frame = Pattern(n, 1);
        ASSERT_EQ(WriteSample(w.audio, frame, 1000000, 0, *out), AP4_SUCCESS);
        tscheck::Report r = tscheck::checkTs(out->GetData(), out->GetDataSize(), kPesOnly);
        ASSERT_EQ(r.pes.size(), 1u) << n;
        EXPECT_EQ(r.pes[0].streamId, 0xC0);
        EXPECT_EQ(r.pes[0].packetLength, n + 8) << n;
        EXPECT_EQ(r.pes[0].headerDataLength, 5);
        EXPECT_FALSE(r.pes[0].hasDts);
        EXPECT_EQ(r.pes[0].pts, 90000u);
        EXPECT_EQ(r.pes[0].pcr, 300u * 90000);
        EXPECT_EQ(r.pes[0].payload, frame);
        EXPECT_TRUE(r.ok()) << r.text();
    }
}

TEST(Ap4Mpeg2TsPes, AudioFrameTooLongForItsLengthFieldIsRefused) {
    ChannelWriter w;
    MemoryStream out;
    EXPECT_EQ(
        WriteSample(w.audio, Pattern(AP4_MPEG2TS_MAX_AUDIO_PES_PAYLOAD + 1, 1), 1000000, 0, *out),
        AP4_ERROR_INVALID_PARAMETERS);
    EXPECT_EQ(out->GetDataSize(), 0u);
    EXPECT_EQ(w.audio->GetContinuityCounter(), 0u);
}

TEST(Ap4Mpeg2TsPes, VideoSampleBehindADelimiterWithPtsAndDtsAndItsLengthWhereItFits) {
    const struct {
        AP4_UI64 dts_us;
        AP4_SI32 cts_us;
        AP4_UI64 dts;
        AP4_UI64 pts;
    } cases[] = {
        {1000000, 0, 90000, 90000},
        {1000000, 80000, 90000, 97200},
        {1000000, -40000, 90000, 86400},  // sign-extended before the addition
        {40000, 33366, 3600, 6603},
    };
    for (const auto& c : cases) {
        for (AP4_UI32 n : {0u, 1u, 5000u, 65516u, 65517u, 70000u}) {
            ChannelWriter w;
            MemoryStream out;
            Bytes au = Pattern(n, 9);
            ASSERT_EQ(WriteSample(w.video, au, c.dts_us, c.cts_us, *out), AP4_SUCCESS);
            tscheck::Report r = tscheck::checkTs(out->GetData(), out->GetDataSize(), kPesOnly);
            ASSERT_EQ(r.pes.size(), 1u);
            const tscheck::Pes& pes = r.pes[0];
            EXPECT_EQ(pes.streamId, 0xE0);
            // The length after the field (header 13, delimiter 6, access unit) where it fits
            // 16 bits; 0 (unbounded) beyond.
            EXPECT_EQ(pes.packetLength, n + 19 <= 0xFFFF ? int(n + 19) : 0) << n;
            EXPECT_EQ(pes.headerDataLength, 10);
            EXPECT_TRUE(pes.hasDts);
            EXPECT_EQ(pes.dts, c.dts);
            EXPECT_EQ(pes.pts, c.pts);
            EXPECT_EQ(pes.pcr, 300 * c.dts);
            EXPECT_EQ(pes.payload, Cat({{0x00, 0x00, 0x00, 0x01, 0x09, 0xF0}, au}));
            // A PES of 25 + N bytes: 176 in the first packet, then 184 per packet.
            size_t pes_size = 25 + n;
            size_t packets = pes_size <= 176 ? 1 : 1 + (pes_size - 176 + 183) / 184;
            EXPECT_EQ(out->GetDataSize(), 188 * packets) << n;
        }
    }
}

Bytes PsiPacket(uint16_t pid, int counter, const Bytes& section) {
    return Cat({{0x47, uint8_t(0x40 | pid >> 8), uint8_t(pid & 0xFF), uint8_t(0x10 | counter)},
                section,
                Stuffing(184 - section.size())});
}

TEST(Ap4Mpeg2TsPsi, PatAndPmtOfTheChannel) {
    ChannelWriter w;
    MemoryStream out;
    ASSERT_EQ(w.writer.WritePAT(*out), AP4_SUCCESS);
    ASSERT_EQ(w.writer.WritePMT(*out), AP4_SUCCESS);
    const Bytes pat = {0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00,
                       0x00, 0x01, 0xE1, 0x00, 0xE8, 0xF9, 0x5E, 0x7D};
    // Video listed first, then audio.
    const Bytes pmt = {0x00, 0x02, 0xB0, 0x17, 0x00, 0x01, 0xC1, 0x00, 0x00,
                       0xE1, 0x02, 0xF0, 0x00, 0x1B, 0xE1, 0x02, 0xF0, 0x00,
                       0x0F, 0xE1, 0x01, 0xF0, 0x00, 0x4D, 0x8E, 0xB1, 0xB2};
    Bytes expected_pmt = PsiPacket(0x100, 0, pmt);
    EXPECT_EQ(Slice(out.bytes(), 0, 188), PsiPacket(0x000, 0, pat));
    EXPECT_EQ(Slice(out.bytes(), 188, 188), expected_pmt);
    EXPECT_EQ(Slice(expected_pmt, 31, 157), Stuffing(157));
    EXPECT_EQ(out->GetDataSize(), 376u);
}

TEST(Ap4Mpeg2TsPsi, PmtDescribesTheStreamsThatAreSet) {
    const Bytes audio_descriptor = Pattern(100, 0x40);
    const Bytes video_descriptor = Pattern(57, 0x80);
    const struct {
        const char* name;
        bool audio;
        bool video;
        const Bytes* audio_descriptor;
        const Bytes* video_descriptor;
        int pcr_pid;
        int section_length;
    } cases[] = {
        {"audio only", true, false, nullptr, nullptr, 0x101, 18},
        {"video only", false, true, nullptr, nullptr, 0x102, 18},
        {"both, descriptors filling the packet", true, true, &audio_descriptor, &video_descriptor,
         0x102, 180},
    };
    for (const auto& c : cases) {
        AP4_Mpeg2TsWriter writer(0x100);
        AP4_Mpeg2TsWriter::SampleStream* stream = nullptr;
        if (c.audio) {
            const Bytes* d = c.audio_descriptor;
            ASSERT_EQ(writer.SetAudioStream(90000, 0x0F, 0xC0, stream, 0x101,
                                            d ? d->data() : nullptr, d ? AP4_UI32(d->size()) : 0),
                      AP4_SUCCESS);
        }
        if (c.video) {
            const Bytes* d = c.video_descriptor;
            ASSERT_EQ(writer.SetVideoStream(90000, 0x1B, 0xE0, stream, 0x102,
                                            d ? d->data() : nullptr, d ? AP4_UI32(d->size()) : 0),
                      AP4_SUCCESS);
        }
        MemoryStream out;
        ASSERT_EQ(writer.WritePAT(*out), AP4_SUCCESS);
        ASSERT_EQ(writer.WritePMT(*out), AP4_SUCCESS);
        Bytes bytes = out.bytes();
        ASSERT_EQ(bytes.size(), 376u);
        EXPECT_EQ((bytes[188 + 6] & 0x0F) << 8 | bytes[188 + 7], c.section_length) << c.name;
        tscheck::Report r = tscheck::checkTs(bytes.data(), bytes.size(), kPartial);
        EXPECT_TRUE(r.ok()) << c.name << "\n" << r.text();
        EXPECT_EQ(r.pcrPid, c.pcr_pid) << c.name;
        std::vector<uint16_t> order;
        if (c.video) {
            order.push_back(0x102);
        }
        if (c.audio) {
            order.push_back(0x101);
        }
        EXPECT_EQ(r.streamOrder, order) << c.name;
        if (c.video_descriptor != nullptr) {
            // Video entry: 5 bytes after the 13 fixed bytes, then its descriptor.
            EXPECT_EQ(Slice(bytes, 188 + 5 + 12 + 5, 57), video_descriptor);
            EXPECT_EQ(Slice(bytes, 188 + 5 + 12 + 5 + 57 + 5, 100), audio_descriptor);
        }
    }
}

TEST(Ap4Mpeg2TsPsi, PmtWithoutStreamsWritesNothing) {
    AP4_Mpeg2TsWriter writer(0x100);
    MemoryStream out;
    EXPECT_EQ(writer.WritePMT(*out), AP4_ERROR_INVALID_STATE);
    EXPECT_EQ(out->GetDataSize(), 0u);
    // Nor does a trailer move the PMT counter then.
    ASSERT_EQ(writer.WritePAT(*out), AP4_SUCCESS);
    EXPECT_EQ(writer.WriteMPEG2PacketCCTO16(*out), AP4_SUCCESS);
    EXPECT_EQ(out->GetDataSize(), 16u * 188);
}

TEST(Ap4Mpeg2TsWriterSetup, StreamsThatCannotBeWrittenAreRefused) {
    const Bytes d100 = Pattern(100, 1);
    const Bytes d58 = Pattern(58, 2);
    const Bytes d163 = Pattern(163, 3);
    const Bytes d162 = Pattern(162, 3);
    const struct {
        const char* name;
        const Bytes* audio_descriptor;
        AP4_UI16 audio_pid;
        const Bytes* video_descriptor;
        AP4_UI16 video_pid;
        AP4_Result audio_result;
        AP4_Result video_result;
    } cases[] = {
        {"158 descriptor bytes in all do not fit", &d100, 0x101, &d58, 0x102, AP4_SUCCESS,
         AP4_ERROR_INVALID_PARAMETERS},
        {"162 bytes alone fit", &d162, 0x101, nullptr, 0x102, AP4_SUCCESS,
         AP4_ERROR_INVALID_PARAMETERS},
        {"163 bytes alone do not", &d163, 0x101, nullptr, 0x102, AP4_ERROR_INVALID_PARAMETERS,
         AP4_SUCCESS},
        {"PID beyond 13 bits", nullptr, 0x2000, nullptr, 0x1FFF, AP4_ERROR_INVALID_PARAMETERS,
         AP4_SUCCESS},
    };
    for (const auto& c : cases) {
        AP4_Mpeg2TsWriter writer(0x100);
        AP4_Mpeg2TsWriter::SampleStream* audio = nullptr;
        ChannelWriter other;  // the setters must clear what the pointer held
        AP4_Mpeg2TsWriter::SampleStream* video = other.video;
        const Bytes* a = c.audio_descriptor;
        const Bytes* v = c.video_descriptor;
        EXPECT_EQ(writer.SetAudioStream(1000000, 0x0F, 0xC0, audio, c.audio_pid,
                                        a ? a->data() : nullptr, a ? AP4_UI32(a->size()) : 0),
                  c.audio_result)
            << c.name;
        EXPECT_EQ(writer.SetVideoStream(1000000, 0x1B, 0xE0, video, c.video_pid,
                                        v ? v->data() : nullptr, v ? AP4_UI32(v->size()) : 0),
                  c.video_result)
            << c.name;
        EXPECT_EQ(audio != nullptr, c.audio_result == AP4_SUCCESS) << c.name;
        EXPECT_EQ(video != nullptr, c.video_result == AP4_SUCCESS) << c.name;
        MemoryStream out;
        ASSERT_EQ(writer.WritePAT(*out), AP4_SUCCESS);
        if (audio != nullptr || video != nullptr) {
            ASSERT_EQ(writer.WritePMT(*out), AP4_SUCCESS);
            tscheck::Report r = tscheck::checkTs(out->GetData(), out->GetDataSize(), kPartial);
            EXPECT_TRUE(r.ok()) << c.name << "\n" << r.text();
        }
    }
    // A second stream of a kind would free the first one handed out.
    ChannelWriter w;
    AP4_Mpeg2TsWriter::SampleStream* again = w.audio;
    EXPECT_EQ(w.writer.SetAudioStream(1000000, 0x0F, 0xC0, again, 0x103, nullptr, 0),
              AP4_ERROR_INVALID_STATE);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(w.writer.SetVideoStream(1000000, 0x1B, 0xE0, again, 0x104, nullptr, 0),
              AP4_ERROR_INVALID_STATE);
    EXPECT_EQ(w.audio->GetPID(), 0x101);
}

}  // namespace
