// Whole segments: layout, continuity counters, trailer, and what happens when the output
// refuses a write.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/mpegts/Ap4Mpeg2Ts.h"
#include "core/mpegts/Ap4Utils.h"
#include "core/mpegts/tests/FakeByteStreams.h"
#include "core/mpegts/tests/TsChecker.h"
#include "core/mpegts/tests/TsTestUtil.h"

namespace {

using namespace tstest;

int Pid(const Bytes& b, size_t packet) {
    return (b[packet * 188 + 1] & 0x1F) << 8 | b[packet * 188 + 2];
}
int Counter(const Bytes& b, size_t packet) {
    return b[packet * 188 + 3] & 0x0F;
}

TEST(Ap4Mpeg2TsSegment, WithoutSamplesIs32PsiPackets) {
    ChannelWriter w;
    MemoryStream out;
    ASSERT_EQ(w.writer.WritePAT(*out), AP4_SUCCESS);
    ASSERT_EQ(w.writer.WritePMT(*out), AP4_SUCCESS);
    ASSERT_EQ(w.writer.WriteMPEG2PacketCCTO16(*out), AP4_SUCCESS);
    Bytes b = out.bytes();
    ASSERT_EQ(b.size(), 6016u);
    Bytes pat = Slice(b, 0, 188);
    Bytes pmt = Slice(b, 188, 188);
    for (size_t i = 0; i < 32; ++i) {
        // PAT, PMT, then 15 PATs and 15 PMTs counting on from 1.
        bool is_pat = i == 0 || (i >= 2 && i < 17);
        int counter = i < 2 ? 0 : is_pat ? int(i) - 1 : int(i) - 16;
        Bytes expected = is_pat ? pat : pmt;
        expected[3] = uint8_t(0x10 | counter);
        EXPECT_EQ(Slice(b, i * 188, 188), expected) << "packet " << i;
    }
    tscheck::Report r = tscheck::checkTs(b.data(), b.size());
    EXPECT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(r.pids.count(0x101), 0u);
    EXPECT_EQ(r.pids.count(0x102), 0u);

    // Every counter is at a multiple of 16: a second trailer adds nothing.
    ASSERT_EQ(w.writer.WriteMPEG2PacketCCTO16(*out), AP4_SUCCESS);
    EXPECT_EQ(out->GetDataSize(), 6016u);
}

TEST(Ap4Mpeg2TsSegment, CounterWrapsOnThe17thPacketAndFillersPadTo16) {
    ChannelWriter w;
    MemoryStream out;
    ASSERT_EQ(w.writer.WritePAT(*out), AP4_SUCCESS);
    ASSERT_EQ(w.writer.WritePMT(*out), AP4_SUCCESS);
    for (int i = 0; i < 17; ++i) {
        ASSERT_EQ(WriteSample(w.audio, Pattern(100, uint8_t(i)), i * 21333, 0, *out), AP4_SUCCESS);
    }
    ASSERT_EQ(w.writer.WriteMPEG2PacketCCTO16(*out), AP4_SUCCESS);
    Bytes b = out.bytes();
    ASSERT_EQ(b.size(), (2 + 17 + 15 + 30) * 188u);
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(Pid(b, 2 + i), 0x101);
        EXPECT_EQ(Counter(b, 2 + i), i % 16) << i;
    }
    const Bytes filler_af = Cat({{0xB7, 0x10, 0x00, 0x00, 0x00, 0x00, 0x7E, 0x00}, Stuffing(176)});
    for (int i = 0; i < 15; ++i) {
        size_t packet = 2 + 17 + i;
        EXPECT_EQ(Slice(b, packet * 188, 188),
                  Cat({{0x47, 0x01, 0x01, uint8_t(0x30 | (i + 1))}, filler_af}))
            << "filler " << i;
    }
    tscheck::Report r = tscheck::checkTs(b.data(), b.size());
    EXPECT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(r.pids[0x101].packets, 32u);
    EXPECT_EQ(r.pids.count(0x102), 0u);  // declared, never written: no fillers either
    EXPECT_EQ(r.pes.size(), 17u);
}

TEST(Ap4Mpeg2TsSegment, MixedSamplesComeOutInOrderWithTheirClocks) {
    const std::vector<TestSample> samples = MakeMix(10, 3000, 380, 30000000);
    MemoryStream out;
    ASSERT_EQ(MuxSegment(samples, *out), AP4_SUCCESS);
    Bytes b = out.bytes();
    tscheck::Report r = tscheck::checkTs(b.data(), b.size());
    ASSERT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(r.pmtPid, 0x100);
    EXPECT_EQ(r.pcrPid, 0x102);
    EXPECT_EQ(r.streamTypes[0x101], 0x0F);
    EXPECT_EQ(r.streamTypes[0x102], 0x1B);

    ASSERT_EQ(r.pes.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        const TestSample& s = samples[i];
        const tscheck::Pes& pes = r.pes[i];
        AP4_UI64 dts = AP4_ConvertTime(s.dtsUs, 1000000, 90000);
        ASSERT_EQ(pes.pid, s.video ? 0x102 : 0x101) << i;
        EXPECT_EQ(pes.dts, dts) << i;
        EXPECT_EQ(pes.pts, AP4_ConvertTime(s.dtsUs + s.ctsDeltaUs, 1000000, 90000)) << i;
        EXPECT_TRUE(pes.hasPcr);
        EXPECT_EQ(pes.pcr, 300 * dts) << i;
        Bytes payload = s.video ? Cat({{0, 0, 0, 1, 0x09, 0xF0}, s.data}) : s.data;
        EXPECT_EQ(pes.payload, payload) << i;
    }

    // Trailer: video fillers, audio fillers, 15 PAT, 15 PMT.
    std::map<int, size_t> pes_packets;
    for (const tscheck::Pes& pes : r.pes) {
        pes_packets[pes.pid] += pes.packetCount;
    }
    std::vector<int> trailer((16 - pes_packets[0x102] % 16) % 16, 0x102);
    trailer.insert(trailer.end(), (16 - pes_packets[0x101] % 16) % 16, 0x101);
    trailer.insert(trailer.end(), 15, 0x000);
    trailer.insert(trailer.end(), 15, 0x100);
    size_t packets = b.size() / 188;
    size_t first = r.pes.back().firstPacket + r.pes.back().packetCount;
    ASSERT_EQ(packets - first, trailer.size());
    for (size_t i = first; i < packets; ++i) {
        EXPECT_EQ(Pid(b, i), trailer[i - first]) << i;
        if (Pid(b, i) > 0x100) {
            EXPECT_EQ(b[i * 188 + 4], 0xB7) << i;  // adaptation field only
        }
    }
}

TEST(Ap4Mpeg2TsSegment, AtTheMemoryCeilingTheSegmentEndsOnAPacketBoundary) {
    // Leave room for a few hundred packets and an odd remainder below the 64 MiB ceiling.
    const AP4_Size start = AP4_Size(AP4_MemoryByteStream::MaxSize) - 188 * 300 - 77;
    MemoryStream out(start);
    ASSERT_EQ(out->Seek(start), AP4_SUCCESS);
    std::vector<TestSample> samples = MakeMix(4, 6000, 380);
    AP4_Result result = MuxSegment(samples, *out);
    EXPECT_EQ(result, AP4_ERROR_OUT_OF_RANGE);
    // A refused batch of packets leaves room that the trailer's single packets then fill: the
    // stream ends on the last packet boundary below the ceiling.
    size_t written = out->GetDataSize() - start;
    EXPECT_EQ(written, 300u * 188);
    AP4_Position position = 0;
    ASSERT_EQ(out->Tell(position), AP4_SUCCESS);
    EXPECT_EQ(position, out->GetDataSize());

    // What went in is well-formed up to the refused packet (its counters were not spent).
    tscheck::Report r =
        tscheck::checkTs(out->GetData() + start, written, tscheck::Options{false, true, true});
    for (const std::string& e : r.errors) {
        // Only the PES cut by the refusal may be short of its announced length.
        EXPECT_NE(e.find("PES_packet_length"), std::string::npos) << e;
    }
}

TEST(Ap4Mpeg2TsSegment, RefusedWritesStopTheWriterAndKeepCounters) {
    // An output that refuses, whole, any write past 40 packets and 50 bytes.
    auto* fake = new tscheck::FakeByteStream(0xFFFFFFFF, 188 * 40 + 50, AP4_ERROR_WRITE_FAILED);
    ChannelWriter w;
    ASSERT_EQ(w.writer.WritePAT(*fake), AP4_SUCCESS);
    ASSERT_EQ(w.writer.WritePMT(*fake), AP4_SUCCESS);
    // 70,000 bytes (too many for a stated length) need 381 packets: they cannot all go in.
    EXPECT_EQ(WriteSample(w.video, Pattern(70000, 1), 0, 0, *fake), AP4_ERROR_WRITE_FAILED);
    const Bytes& b = fake->bytes;
    ASSERT_EQ(b.size() % 188, 0u);
    size_t video_packets = 0;
    for (size_t i = 0; i < b.size() / 188; ++i) {
        video_packets += Pid(b, i) == 0x102;
    }
    EXPECT_GT(video_packets, 0u);
    // The counter counts what went out, so the next packet would continue without a gap.
    EXPECT_EQ(w.video->GetContinuityCounter(), video_packets);
    // The trailer puts in the packets that still fit, then meets the refusal.
    EXPECT_EQ(w.writer.WriteMPEG2PacketCCTO16(*fake), AP4_ERROR_WRITE_FAILED);
    EXPECT_EQ(w.writer.WritePAT(*fake), AP4_ERROR_WRITE_FAILED);
    EXPECT_EQ(b.size(), 188u * 40);
    tscheck::Report r = tscheck::checkTs(b.data(), b.size(), tscheck::Options{false, true, true});
    EXPECT_TRUE(r.ok()) << r.text();  // a video PES has no length to fall short of
    fake->Release();
}

}  // namespace

// The exact size of a segment, from its samples' payload sizes alone: what the writer writes,
// for sizes on both sides of every packet boundary of the first and later packets, audio (PES
// header 14) and video (PES header 19 and a 6-byte delimiter), and for counters that end the
// samples at every remainder of 16.
TEST(Ap4Mpeg2TsSegment, SegmentSizeIsWhatTheWriterWrites) {
    // First-packet room with a PCR: 184 - 8 = 176 bytes of PES; later packets 184.
    const size_t kSizes[] = {0,   1,   155, 156, 157, 162,  163,   164,   339,
                             340, 341, 346, 347, 348, 4096, 65527, 200000};
    for (bool video : {false, true}) {
        for (size_t size : kSizes) {
            if (!video && size > AP4_MPEG2TS_MAX_AUDIO_PES_PAYLOAD) {
                continue;  // refused by the writer, never written
            }
            for (int count : {1, 2, 7, 16, 17}) {
                ChannelWriter w;
                MemoryStream out;
                ASSERT_EQ(w.writer.WritePAT(*out), AP4_SUCCESS);
                ASSERT_EQ(w.writer.WritePMT(*out), AP4_SUCCESS);
                AP4_Mpeg2TsSegmentSize expected;
                for (int i = 0; i < count; ++i) {
                    AP4_Sample sample;
                    sample.SetDts(static_cast<AP4_UI64>(i) * 40000);
                    sample.SetSync(true);
                    AP4_DataBuffer data(Pattern(size, uint8_t(i)).data(),
                                        static_cast<AP4_Size>(size));
                    auto* stream = video ? w.video : w.audio;
                    ASSERT_EQ(stream->WriteSample(sample, data, true, *out), AP4_SUCCESS);
                    if (video) {
                        expected.AddVideoSample(size);
                    } else {
                        expected.AddAudioSample(size);
                    }
                }
                ASSERT_EQ(w.writer.WriteMPEG2PacketCCTO16(*out), AP4_SUCCESS);
                EXPECT_EQ(expected.GetBytes(), out->GetDataSize())
                    << (video ? "video " : "audio ") << size << " bytes, " << count << " samples";
            }
        }
    }
}

// A payload handed out in spans of any shape and packed a few TS packets at a time gives the
// bytes WriteSample writes for the same payload in one piece.
TEST(Ap4Mpeg2TsSegment, PackingInSpansAndStepsGivesTheSameBytes) {
    // Spans of these lengths, repeated until the payload is covered; 0 is an empty span.
    const std::vector<std::vector<size_t>> kShapes = {{1}, {183, 1}, {0, 184, 0}, {7, 500}, {4096}};
    for (bool video : {false, true}) {
        for (size_t size : {0, 1, 176, 177, 1000, 30000}) {
            for (const auto& shape : kShapes) {
                for (AP4_UI32 step : {1u, 3u, 1000u}) {
                    const Bytes payload = Pattern(size, 9);
                    AP4_Sample sample;
                    sample.SetDts(123456);
                    sample.SetCtsDelta(40000);
                    sample.SetSync(true);

                    ChannelWriter whole;
                    MemoryStream out;
                    AP4_DataBuffer data(payload.data(), static_cast<AP4_Size>(size));
                    ASSERT_EQ((video ? whole.video : whole.audio)
                                  ->WriteSample(sample, data, true, *out),
                              AP4_SUCCESS);

                    // The same payload cut into spans of the shape's lengths.
                    class Spans : public AP4_Mpeg2TsPayload {
                    public:
                        Spans(const Bytes& bytes, const std::vector<size_t>& shape)
                            : mBytes(bytes), mShape(shape) {}
                        AP4_UI64 GetSize() const override { return mBytes.size(); }
                        bool NextSpan(AP4_Mpeg2TsSpan& span) override {
                            if (mAt == mBytes.size() && mTurn > 0) {
                                return false;
                            }
                            const size_t length =
                                std::min(mShape[mTurn++ % mShape.size()], mBytes.size() - mAt);
                            span = {mBytes.data() + mAt, length};
                            mAt += length;
                            return true;
                        }

                    private:
                        const Bytes& mBytes;
                        const std::vector<size_t>& mShape;
                        size_t mAt = 0;
                        size_t mTurn = 0;
                    } spans(payload, shape);
                    ChannelWriter stepped;
                    auto* stream = video ? stepped.video : stepped.audio;
                    AP4_Mpeg2TsWriter::SampleStream::PesPacking packing;
                    ASSERT_EQ(stream->StartSample(sample, spans, true, packing), AP4_SUCCESS);
                    Bytes packed;
                    while (!packing.Done()) {
                        const size_t at = packed.size();
                        packed.resize(at + step * 188);
                        const AP4_UI32 n = stream->PackPackets(packing, packed.data() + at, step);
                        packed.resize(at + n * 188);
                    }
                    EXPECT_FALSE(packing.short_payload);
                    EXPECT_EQ(packed, out.bytes())
                        << (video ? "video " : "audio ") << size << " bytes, step " << step;
                    EXPECT_EQ(stream->PacketCount(size) * 188, packed.size());
                }
            }
        }
    }
}

// A payload that hands out fewer bytes than its size fills the rest with zeros and says so,
// so that the packets keep the shape their size announced.
TEST(Ap4Mpeg2TsSegment, APayloadShortOfItsSizeIsPaddedAndFlagged) {
    class Short : public AP4_Mpeg2TsPayload {
    public:
        AP4_UI64 GetSize() const override { return 400; }
        bool NextSpan(AP4_Mpeg2TsSpan& span) override {
            if (mGiven) {
                return false;
            }
            mGiven = true;
            span = {mBytes, sizeof(mBytes)};
            return true;
        }

    private:
        AP4_UI08 mBytes[100] = {};
        bool mGiven = false;
    } payload;
    ChannelWriter w;
    AP4_Sample sample;
    AP4_Mpeg2TsWriter::SampleStream::PesPacking packing;
    ASSERT_EQ(w.video->StartSample(sample, payload, true, packing), AP4_SUCCESS);
    Bytes packed(10 * 188);
    const AP4_UI32 n = w.video->PackPackets(packing, packed.data(), 10);
    EXPECT_EQ(n, w.video->PacketCount(400));
    EXPECT_TRUE(packing.Done());
    EXPECT_TRUE(packing.short_payload);
}
