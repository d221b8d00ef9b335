// The reader's building blocks: bit writer, AudioSpecificConfig, esds, avcC and Annex-B,
// and sample tables built from exact synthetic files.

#include <gtest/gtest.h>

#include "core/isomedia/AvcConfig.h"
#include "core/isomedia/BitWriter.h"
#include "core/isomedia/ByteReader.h"
#include "core/isomedia/DecoderConfig.h"
#include "core/isomedia/IsoFile.h"
#include "core/isomedia/tests/SyntheticMp4.h"
#include "core/isomedia/tests/TestSupport.h"

using namespace isomedia;
using testmp4::Bytes;

TEST(BitWriter, PacksMostSignificantBitFirstAndGrows) {
    BitWriter writer;
    writer.writeBits(1, 1);
    writer.writeBits(0, 1);
    writer.writeBits(3, 2);
    writer.writeBits(13, 12);
    EXPECT_EQ(writer.data(), (std::vector<uint8_t>{0xB0, 0x0D}));
    writer.writeBits(0x1FFFF, 4);  // only the low bits count
    EXPECT_EQ(writer.bitCount(), 20U);
    EXPECT_EQ(writer.data(), (std::vector<uint8_t>{0xB0, 0x0D, 0xF0}));
    const uint8_t bytes[] = {0xAB, 0xCD};
    writer.writeBytes(bytes, 2);  // unaligned: shifted by four bits
    EXPECT_EQ(writer.data(), (std::vector<uint8_t>{0xB0, 0x0D, 0xFA, 0xBC, 0xD0}));
    writer.writeBits(0, 0);
    EXPECT_EQ(writer.bitCount(), 36U);
}

// The fields themselves are the codec library's (its own tests); here the result codes.
TEST(AudioSpecificConfig, ResultCodes) {
    AudioSpecificConfig config;
    const Bytes lc = {0x12, 0x10};
    EXPECT_EQ(isomedia::parseAudioSpecificConfig(lc.data(), lc.size(), config), IsoResult::Ok);
    EXPECT_EQ(config.samplingFrequency, 44100U);
    EXPECT_EQ(config.channelConfiguration, 2U);
    const Bytes truncated = {0x17, 0x80};
    EXPECT_EQ(isomedia::parseAudioSpecificConfig(truncated.data(), truncated.size(), config),
              IsoResult::InvalidFile);
    EXPECT_EQ(isomedia::parseAudioSpecificConfig(nullptr, 0, config), IsoResult::BadParam);
}

TEST(Esds, ReadsObjectTypeAndSpecificInfo) {
    const Bytes box = testmp4::esds(0x67, {0x12, 0x10});
    DecoderConfig config;
    ASSERT_EQ(parseEsds(box.data() + 8, box.size() - 8, config), IsoResult::Ok);
    EXPECT_EQ(config.objectTypeIndication, 0x67);
    EXPECT_EQ(config.streamType, 5);
    EXPECT_EQ(config.decoderSpecificInfo, (Bytes{0x12, 0x10}));
    for (size_t cut = 0; cut < box.size() - 8 - 5; ++cut) {
        DecoderConfig partial;
        EXPECT_NE(parseEsds(box.data() + 8, cut, partial), IsoResult::Ok) << cut;
    }
}

TEST(AvcConfig, ConvertsLengthPrefixedUnitsToAnnexB) {
    const Bytes avcC = {1, 0x64, 0, 0x1E, 0xFD, 0xE1, 0, 3, 0x67, 0xAA, 0xBB, 1, 0, 2, 0x68, 0xCC};
    AvcConfig config;
    ASSERT_EQ(parseAvcConfig(avcC.data(), avcC.size(), config), IsoResult::Ok);
    EXPECT_EQ(config.nalLengthSize, 2);
    const Bytes sample = {0, 2, 0x65, 0x11, 0, 1, 0x06};
    std::vector<uint8_t> out;
    ASSERT_EQ(appendAnnexB(config, sample.data(), sample.size(), true, out), IsoResult::Ok);
    EXPECT_EQ(out, (Bytes{0,    0, 0, 1, 0x67, 0xAA, 0xBB, 0, 0, 0, 1, 0x68,
                          0xCC, 0, 0, 0, 1,    0x65, 0x11, 0, 0, 0, 1, 0x06}));
    out.clear();
    ASSERT_EQ(appendAnnexB(config, sample.data(), sample.size(), false, out), IsoResult::Ok);
    EXPECT_EQ(out.size(), 11U);
    const Bytes overlong = {0, 9, 0x65};
    EXPECT_EQ(appendAnnexB(config, overlong.data(), overlong.size(), false, out),
              IsoResult::InvalidFile);
    for (size_t cut = 0; cut < avcC.size(); ++cut) {
        AvcConfig partial;
        EXPECT_NE(parseAvcConfig(avcC.data(), cut, partial), IsoResult::Ok) << cut;
    }
}

// In place, 4-byte lengths become start codes: the bytes writeAnnexB writes without parameter
// sets. A length past the end changes nothing; other length sizes are left to the copy.
TEST(AvcConfig, ConvertsFourByteLengthsInPlace) {
    AvcConfig config;
    config.nalLengthSize = 4;
    struct Case {
        Bytes sample;
        IsoResult result;
    };
    const Case cases[] = {
        {{0, 0, 0, 2, 0x65, 0x11, 0, 0, 0, 1, 0x06}, IsoResult::Ok},
        {{0, 0, 0, 0, 0, 0, 0, 3, 0x41, 0x9A, 0x02}, IsoResult::Ok},  // an empty unit first
        {{}, IsoResult::Ok},
        {{0, 0, 0, 2, 0x65, 0x11, 0, 0, 0, 9, 0x06}, IsoResult::InvalidFile},
        {{0, 0, 0}, IsoResult::InvalidFile},
    };
    for (const Case& c : cases) {
        Bytes expected;
        const bool valid = appendAnnexB(config, c.sample.data(), c.sample.size(), false,
                                        expected) == IsoResult::Ok;
        Bytes inPlace = c.sample;
        EXPECT_EQ(convertToAnnexBInPlace(config, inPlace.data(), inPlace.size()), c.result);
        EXPECT_EQ(inPlace, valid ? expected : c.sample);
    }
    config.nalLengthSize = 2;
    Bytes twoByte = {0, 1, 0x65};
    EXPECT_EQ(convertToAnnexBInPlace(config, twoByte.data(), twoByte.size()),
              IsoResult::NotSupported);
    EXPECT_EQ(twoByte, (Bytes{0, 1, 0x65}));
}

namespace {

// The file reads bytes in place: they must outlive it.
std::unique_ptr<IsoFile> openBytes(const Bytes& bytes) {
    std::unique_ptr<IsoFile> file;
    EXPECT_EQ(IsoFile::open(DataSource::fromMemory(bytes.data(), bytes.size()), file),
              IsoResult::Ok);
    return file;
}

}  // namespace

TEST(SampleTable, StepsAndSeeksGiveTheSameSamples) {
    testmp4::Track track = testmp4::audioTrack(300);
    track.stts = {{100, 1024}, {0, 5}, {150, 1000}, {50, 3}};
    track.ctts = {{10, 2048}, {90, 0}, {200, static_cast<uint32_t>(-512)}};
    track.hasStss = true;
    track.stss = {1, 65, 64, 200};  // unsorted on purpose
    const Bytes bytes = testmp4::buildFile(1000, 0, {track});
    auto file = openBytes(bytes);
    ASSERT_TRUE(file);
    const IsoTrack* info = file->track(1);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->samples.sampleCount(), 300U);
    EXPECT_EQ(info->language, "eng");
    std::vector<IsoSample> stepped(300);
    for (uint32_t n = 1; n <= 300; ++n) {
        ASSERT_EQ(file->readSample(1, n, stepped[n - 1]), IsoResult::Ok);
    }
    uint64_t expectDts = 0;
    for (uint32_t n = 1; n <= 300; ++n) {
        const IsoSample& s = stepped[n - 1];
        EXPECT_EQ(s.decodingTime, expectDts) << n;
        expectDts += n <= 100 ? 1024 : n <= 250 ? 1000 : 3;
        EXPECT_EQ(s.compositionOffset, n <= 10 ? 2048 : n <= 100 ? 0 : -512) << n;
        EXPECT_EQ(s.sync, n == 1 || n == 64 || n == 65 || n == 200) << n;
        EXPECT_EQ(s.data, track.samples[n - 1]) << n;
    }
    // Random order: every sample the same as when stepping.
    for (uint32_t n : {250U, 3U, 299U, 64U, 65U, 1U, 300U, 129U}) {
        IsoSample s;
        ASSERT_EQ(file->readSample(1, n, s), IsoResult::Ok);
        EXPECT_EQ(s.decodingTime, stepped[n - 1].decodingTime);
        EXPECT_EQ(s.data, stepped[n - 1].data);
        EXPECT_EQ(s.sync, stepped[n - 1].sync);
    }
    IsoSample s;
    EXPECT_EQ(file->readSample(1, 301, s), IsoResult::BadParam);
    EXPECT_EQ(file->readSample(1, 0, s), IsoResult::BadParam);
    EXPECT_EQ(file->readSample(2, 1, s), IsoResult::BadParam);
}

using testsupport::CountingSource;

TEST(SampleTable, ReadingInOrderReadsTheFileAChunkWindowAtATime) {
    struct Case {
        size_t samples, sampleSize;
        uint32_t perChunk;
        int reads;  // file reads for all samples in order
    };
    const Case cases[] = {
        {300, 16, 0, 1},     // one chunk
        {300, 16, 7, 43},    // a read per chunk: ceil(300 / 7)
        {300, 16, 1, 300},   // a chunk per sample
        {10, 100000, 0, 5},  // a 1 MB chunk in windows of two whole samples
        {3, 300000, 0, 3},   // samples larger than a window: one read each
        {5000, 1, 0, 2},     // at most 4,096 samples a window
    };
    for (const Case& c : cases) {
        testmp4::Track track = testmp4::audioTrack(0);
        for (size_t i = 0; i < c.samples; ++i) {
            track.samples.push_back(Bytes(c.sampleSize, static_cast<uint8_t>(i * 7)));
        }
        track.stts = {{static_cast<uint32_t>(c.samples), 1024}};
        track.stscSamplesPerChunk = c.perChunk;
        const Bytes bytes = testmp4::buildFile(1000, 0, {track});
        auto source = std::make_unique<CountingSource>(bytes, bytes.size());
        CountingSource* counter = source.get();
        std::unique_ptr<IsoFile> file;
        ASSERT_EQ(IsoFile::open(std::move(source), file), IsoResult::Ok);
        counter->reads = 0;
        for (uint32_t n = 1; n <= c.samples; ++n) {
            IsoSample s;
            ASSERT_EQ(file->readSample(1, n, s), IsoResult::Ok) << n;
            ASSERT_EQ(s.data, track.samples[n - 1]) << n;
        }
        EXPECT_EQ(counter->reads, c.reads) << c.samples << " x " << c.sampleSize;
        // Going back within the window reads nothing; going back past it reads again.
        IsoSample s;
        ASSERT_EQ(file->readSample(1, static_cast<uint32_t>(c.samples), s), IsoResult::Ok);
        EXPECT_EQ(counter->reads, c.reads);
        ASSERT_EQ(file->readSample(1, 1, s), IsoResult::Ok);
        EXPECT_EQ(s.data, track.samples[0]);
    }
}

TEST(SampleTable, AFileCutShortWhileOpenStillGivesTheSamplesItHolds) {
    testmp4::Track track = testmp4::audioTrack(0);
    for (size_t i = 0; i < 8; ++i) {
        track.samples.push_back(Bytes(1000, static_cast<uint8_t>(i + 1)));
    }
    track.stts = {{8, 1024}};
    const Bytes bytes = testmp4::buildFile(1000, 0, {track});
    // The samples are the last 8000 bytes; cut the file in the middle of the fifth.
    const uint64_t cut = bytes.size() - 8000 + 4500;
    std::unique_ptr<IsoFile> file;
    ASSERT_EQ(IsoFile::open(std::make_unique<CountingSource>(bytes, cut), file), IsoResult::Ok);
    for (uint32_t n = 1; n <= 4; ++n) {
        IsoSample s;
        ASSERT_EQ(file->readSample(1, n, s), IsoResult::Ok) << n;
        EXPECT_EQ(s.data, track.samples[n - 1]) << n;
    }
    IsoSample s;
    EXPECT_EQ(file->readSample(1, 5, s), IsoResult::IoError);
    EXPECT_EQ(file->readSample(1, 8, s), IsoResult::IoError);
}

TEST(SampleTable, CompactSizesAndWideOffsetsReadTheSame) {
    struct Case {
        uint32_t sizeBits;
        bool wide;
        size_t baseSize;  // sample sizes are baseSize + 0..6
    };
    for (const Case& c : {Case{0, true, 10}, Case{4, false, 3}, Case{8, true, 200},
                          Case{16, false, 300}, Case{4, true, 8}}) {
        testmp4::Track track = testmp4::audioTrack(0);
        track.compactSizeBits = c.sizeBits;
        track.wideOffsets = c.wide;
        for (size_t i = 0; i < 9; ++i) {
            track.samples.push_back(Bytes(c.baseSize + i % 7, static_cast<uint8_t>(i + 1)));
        }
        track.stts = {{9, 10}};
        const Bytes bytes = testmp4::buildFile(1000, 0, {track});  // the source reads these
        auto file = openBytes(bytes);
        ASSERT_TRUE(file) << c.sizeBits;
        ASSERT_EQ(file->track(1)->samples.sampleCount(), 9U);
        for (uint32_t n : {1U, 2U, 3U, 9U, 4U, 5U, 6U, 7U, 8U}) {
            IsoSample s;
            ASSERT_EQ(file->readSample(1, n, s), IsoResult::Ok) << c.sizeBits << " " << n;
            EXPECT_EQ(s.data, track.samples[n - 1]) << c.sizeBits << " " << n;
        }
    }
}

TEST(SampleTable, ForwardSearchByMediaTime) {
    testmp4::Track track = testmp4::audioTrack(6);
    track.stts = {{3, 100}, {3, 10}};  // times 0 100 200 300 310 320
    const Bytes bytes = testmp4::buildFile(1000, 0, {track});
    auto file = openBytes(bytes);
    ASSERT_TRUE(file);
    struct Case {
        uint64_t time;
        IsoResult result;
        uint32_t number;
    };
    const Case cases[] = {{0, IsoResult::Ok, 1},           {1, IsoResult::Ok, 2},
                          {100, IsoResult::Ok, 2},         {250, IsoResult::Ok, 4},
                          {301, IsoResult::Ok, 5},         {320, IsoResult::Ok, 6},
                          {321, IsoResult::EndOfStream, 0}};
    for (const Case& c : cases) {
        uint32_t number = 0;
        EXPECT_EQ(file->findSampleAtOrAfter(1, c.time, number), c.result) << c.time;
        if (c.result == IsoResult::Ok) {
            EXPECT_EQ(number, c.number) << c.time;
        }
    }
}

TEST(SampleTable, ReadsMovieAndTrackDescriptions) {
    testmp4::Track audio = testmp4::audioTrack(4);
    audio.duration = 4096;
    testmp4::Track text;
    text.handler = "text";
    text.sampleEntry = testmp4::box("tx3g", Bytes(40, 0));
    text.stts = {{1, 500}};
    text.samples = {Bytes{0, 0}};
    const Bytes bytes = testmp4::buildFile(600, 1234, {text, audio});
    auto file = openBytes(bytes);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->movieTimeScale(), 600U);
    EXPECT_EQ(file->movieDuration(), 1234U);
    ASSERT_EQ(file->trackCount(), 2U);
    EXPECT_EQ(file->track(1)->handlerType, fourCC("text"));
    EXPECT_EQ(file->track(1)->sampleEntryType, fourCC("tx3g"));
    EXPECT_EQ(file->track(1)->mpeg4Subtype, 0U);
    EXPECT_EQ(file->track(2)->trackId, 2U);
    EXPECT_EQ(file->track(2)->mpeg4Subtype, fourCC("mp4a"));
    EXPECT_EQ(file->track(2)->mediaDuration, 4096U);
    ASSERT_TRUE(file->track(2)->hasDecoderConfig);
    EXPECT_EQ(file->track(2)->decoderConfig.objectTypeIndication, 0x40);
    EXPECT_EQ(file->track(3), nullptr);
}

TEST(SampleTable, AppendsFragmentsAfterTheMovieSamples) {
    testmp4::Track track = testmp4::audioTrack(3);
    track.stts = {{3, 100}};
    track.stscSamplesPerChunk = 10;  // the chunk claims more samples than the track has
    Bytes mehd;
    testmp4::put32(mehd, 2345);  // the whole duration in movie time scale units
    Bytes bytes = testmp4::buildFile(1000, 0, {track},
                                     testmp4::box("mvex", testmp4::fullBox("mehd", 0, mehd)));
    std::vector<testmp4::FragmentSample> first = {{40, 0, true, Bytes(5, 0xA1)},
                                                  {40, 80, false, Bytes(6, 0xA2)}};
    std::vector<testmp4::FragmentSample> second = {{50, -10, false, Bytes(7, 0xB1)},
                                                   {50, 0, true, Bytes(8, 0xB2)},
                                                   {60, 20, false, Bytes(9, 0xB3)}};
    testmp4::append(bytes, testmp4::fragment(1, 300, first));
    testmp4::append(bytes, testmp4::fragment(1, 1000, second));  // a gap in time
    auto file = openBytes(bytes);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->track(1)->samples.sampleCount(), 8U);
    EXPECT_EQ(file->track(1)->mediaDuration, 1160U);
    EXPECT_EQ(file->movieDuration(), 2345U);
    struct Expect {
        uint64_t dts;
        int32_t offset;
        bool sync;
        Bytes data;
    };
    const Expect expected[] = {
        {0, 0, false, track.samples[0]},   {100, 0, false, track.samples[1]},
        {200, 0, false, track.samples[2]}, {300, 0, true, first[0].data},
        {340, 80, false, first[1].data},   {1000, -10, false, second[0].data},
        {1050, 0, true, second[1].data},   {1100, 20, false, second[2].data}};
    // Stepping, then in reverse (every read a search).
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t i = 0; i < 8; ++i) {
            const uint32_t n = pass == 0 ? i + 1 : 8 - i;
            IsoSample s;
            ASSERT_EQ(file->readSample(1, n, s), IsoResult::Ok) << n;
            const Expect& e = expected[n - 1];
            EXPECT_EQ(s.decodingTime, e.dts) << n;
            EXPECT_EQ(s.compositionOffset, e.offset) << n;
            // The movie samples have no stss: once a fragment has a non-sync sample, the
            // earlier ones keep their "every sample is sync" answer.
            EXPECT_EQ(s.sync, n <= 3 || e.sync) << n;
            EXPECT_EQ(s.data, e.data) << n;
        }
    }
    uint32_t number = 0;
    EXPECT_EQ(file->findSampleAtOrAfter(1, 500, number), IsoResult::Ok);
    EXPECT_EQ(number, 6U);
}

TEST(SampleTable, TablesPointingOutsideTheFileFailPerSample) {
    testmp4::Track track = testmp4::audioTrack(3);
    Bytes bytes = testmp4::buildFile(1000, 0, {track});
    // Drop the last sample's bytes: the table now points past the end of the file.
    bytes.resize(bytes.size() - track.samples.back().size() + 1);
    auto file = openBytes(bytes);
    ASSERT_TRUE(file);
    IsoSample s;
    EXPECT_EQ(file->readSample(1, 2, s), IsoResult::Ok);
    EXPECT_EQ(file->readSample(1, 3, s), IsoResult::IoError);
    EXPECT_EQ(file->lastError(), IsoResult::IoError);
}

TEST(SampleTable, CountsThatTheBoxCannotHoldAreRefused) {
    testmp4::Track track = testmp4::audioTrack(3);
    Bytes bytes = testmp4::buildFile(1000, 0, {track});
    // Claim four billion size entries in stsz.
    const size_t stsz = std::string(bytes.begin(), bytes.end()).find("stsz");
    ASSERT_NE(stsz, std::string::npos);
    for (int i = 0; i < 4; ++i) {
        bytes[stsz + 12 + i] = 0xFF;
    }
    std::unique_ptr<IsoFile> file;
    EXPECT_EQ(IsoFile::open(DataSource::fromMemory(bytes.data(), bytes.size()), file),
              IsoResult::InvalidFile);
}
