#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/mpegts/Ap4ByteStream.h"
#include "core/mpegts/tests/FakeByteStreams.h"

namespace {

using tscheck::FakeByteStream;

// Releases the creator's reference at the end of a test.
template <typename T>
struct Ref {
    explicit Ref(T* s) : stream(s) {}
    ~Ref() { stream->Release(); }
    T* operator->() const { return stream; }
    T& operator*() const { return *stream; }
    T* stream;
};

std::string Contents(const AP4_MemoryByteStream& s) {
    return std::string(reinterpret_cast<const char*>(s.GetData()), s.GetDataSize());
}

AP4_Position Position(AP4_ByteStream& s) {
    AP4_Position position = 0;
    EXPECT_EQ(s.Tell(position), AP4_SUCCESS);
    return position;
}

TEST(Ap4MemoryByteStream, NewStreamHoldsZerosAndOverwritesInPlace) {
    Ref<AP4_MemoryByteStream> empty(new AP4_MemoryByteStream(0));
    AP4_LargeSize size = 1;
    ASSERT_EQ(empty->GetSize(size), AP4_SUCCESS);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(Position(*empty), 0u);

    Ref<AP4_MemoryByteStream> zeros(new AP4_MemoryByteStream(8));
    EXPECT_EQ(Contents(*zeros), std::string(8, '\0'));
    ASSERT_EQ(zeros->Write("ab", 2), AP4_SUCCESS);
    EXPECT_EQ(Contents(*zeros), std::string("ab\0\0\0\0\0\0", 8));
    EXPECT_EQ(Position(*zeros), 2u);
}

TEST(Ap4MemoryByteStream, CapacityGrowsGeometricallyAsPacketsAreAppended) {
    Ref<AP4_MemoryByteStream> s(new AP4_MemoryByteStream(0));
    ASSERT_EQ(s->Write("\x47\x40\x00\x10", 4), AP4_SUCCESS);
    EXPECT_EQ(s->GetBufferSize(), 1024u);
    EXPECT_EQ(s->GetDataSize(), 4u);

    std::vector<AP4_Byte> packet(188, 0xAB);
    std::vector<AP4_Size> capacities;
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(s->Write(packet.data(), 188), AP4_SUCCESS);
        if (capacities.empty() || capacities.back() != s->GetBufferSize()) {
            capacities.push_back(s->GetBufferSize());
        }
    }
    EXPECT_EQ(capacities, (std::vector<AP4_Size>{1024, 3072, 7168, 15360, 31744}));
    EXPECT_EQ(s->GetDataSize(), 4u + 100 * 188);
}

TEST(Ap4MemoryByteStream, ReserveMakesRoomOnceAndKeepsDataAndPosition) {
    Ref<AP4_MemoryByteStream> s(new AP4_MemoryByteStream(0));
    ASSERT_EQ(s->Write("ts", 2), AP4_SUCCESS);
    ASSERT_EQ(s->Reserve(100 * 188), AP4_SUCCESS);
    EXPECT_GE(s->GetBufferSize(), 100u * 188);
    EXPECT_EQ(Contents(*s), "ts");
    EXPECT_EQ(Position(*s), 2u);

    const AP4_Byte* storage = s->GetData();
    std::vector<AP4_Byte> packet(188, 0x47);
    for (int i = 0; i < 99; ++i) {
        ASSERT_EQ(s->Write(packet.data(), 188), AP4_SUCCESS);
    }
    EXPECT_EQ(s->GetData(), storage);  // no growth step moved the bytes

    // Asking for less than is there, or for more than the ceiling, allocates nothing new
    // beyond the ceiling.
    ASSERT_EQ(s->Reserve(1), AP4_SUCCESS);
    EXPECT_EQ(s->GetData(), storage);
    ASSERT_EQ(s->Reserve(0xFFFFFFFFu), AP4_SUCCESS);
    EXPECT_EQ(s->GetBufferSize(), AP4_MemoryByteStream::MaxSize);
    EXPECT_EQ(s->GetDataSize(), 2u + 99 * 188);
}

TEST(Ap4MemoryByteStream, WritesEndAtTheCeilingAndAreRefusedWholePastIt) {
    const AP4_Size ceiling = AP4_MemoryByteStream::MaxSize;
    ASSERT_EQ(ceiling, 67108864u);
    std::vector<AP4_Byte> big(ceiling, 0x5A);
    Ref<AP4_MemoryByteStream> s(new AP4_MemoryByteStream(0));
    ASSERT_EQ(s->Write(big.data(), ceiling), AP4_SUCCESS);  // ends exactly at 64 MiB
    EXPECT_EQ(s->GetDataSize(), ceiling);

    AP4_Size written = 99;
    EXPECT_EQ(s->WritePartial("x", 1, written), AP4_ERROR_OUT_OF_RANGE);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(s->Write("x", 1), AP4_ERROR_OUT_OF_RANGE);  // and again: the refusal sticks
    EXPECT_EQ(s->GetDataSize(), ceiling);
    EXPECT_EQ(Position(*s), ceiling);

    // Overwriting below the ceiling is fine; crossing it is refused whole.
    ASSERT_EQ(s->Seek(ceiling - 2), AP4_SUCCESS);
    EXPECT_EQ(s->Write("abc", 3), AP4_ERROR_OUT_OF_RANGE);
    EXPECT_EQ(Position(*s), ceiling - 2);
    EXPECT_EQ(s->GetData()[ceiling - 2], 0x5A);
    EXPECT_EQ(s->Write("ab", 2), AP4_SUCCESS);
    EXPECT_EQ(s->GetData()[ceiling - 1], 'b');
    EXPECT_EQ(s->GetDataSize(), ceiling);
}

TEST(Ap4MemoryByteStream, SeekAndReadStayWithinTheData) {
    Ref<AP4_MemoryByteStream> s(new AP4_MemoryByteStream(0));
    ASSERT_EQ(s->Write("abcdef", 6), AP4_SUCCESS);

    EXPECT_EQ(s->Seek(7), AP4_FAILURE);
    EXPECT_EQ(Position(*s), 6u);
    ASSERT_EQ(s->Seek(6), AP4_SUCCESS);
    char out[8] = {};
    AP4_Size read = 99;
    EXPECT_EQ(s->ReadPartial(out, 4, read), AP4_ERROR_EOS);
    EXPECT_EQ(read, 0u);

    ASSERT_EQ(s->Seek(0), AP4_SUCCESS);
    EXPECT_EQ(s->ReadPartial(out, 0, read), AP4_SUCCESS);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(s->ReadPartial(out, 4, read), AP4_SUCCESS);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(s->ReadPartial(out + 4, 4, read), AP4_SUCCESS);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(std::string(out, 6), "abcdef");

    ASSERT_EQ(s->Seek(1), AP4_SUCCESS);
    EXPECT_EQ(s->Read(out, 6), AP4_ERROR_EOS);  // only 5 left
    ASSERT_EQ(s->Seek(2), AP4_SUCCESS);
    ASSERT_EQ(s->Write("XY", 2), AP4_SUCCESS);
    EXPECT_EQ(Contents(*s), "abXYef");
    EXPECT_EQ(Position(*s), 4u);
}

TEST(Ap4MemoryByteStream, LastReleaseDestroysTheStream) {
    struct Probe : AP4_MemoryByteStream {
        explicit Probe(bool* gone) : mGone(gone) {}
        ~Probe() override { *mGone = true; }
        bool* mGone;
    };
    bool gone = false;
    auto* s = new Probe(&gone);
    s->AddReference();
    s->Release();
    EXPECT_FALSE(gone);
    s->Release();
    EXPECT_TRUE(gone);
}

TEST(Ap4ByteStream, TypedFieldsAreBigEndianAndReadBack) {
    Ref<AP4_MemoryByteStream> s(new AP4_MemoryByteStream(0));
    ASSERT_EQ(s->WriteUI08(0x01), AP4_SUCCESS);
    ASSERT_EQ(s->WriteUI16(0x0203), AP4_SUCCESS);
    ASSERT_EQ(s->WriteUI24(0x040506), AP4_SUCCESS);
    ASSERT_EQ(s->WriteUI32(0x0708090A), AP4_SUCCESS);
    ASSERT_EQ(s->WriteUI64(0x0B0C0D0E0F101112ull), AP4_SUCCESS);
    ASSERT_EQ(s->WriteDouble(1.0), AP4_SUCCESS);
    ASSERT_EQ(s->WriteString("hi"), AP4_SUCCESS);
    ASSERT_EQ(s->WriteString(nullptr), AP4_SUCCESS);
    ASSERT_EQ(s->WriteString(""), AP4_SUCCESS);
    const std::string expected(
        "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\x12"
        "\x3F\xF0\x00\x00\x00\x00\x00\x00hi",
        28);
    EXPECT_EQ(Contents(*s), expected);

    ASSERT_EQ(s->Seek(0), AP4_SUCCESS);
    AP4_UI08 u8 = 0;
    AP4_UI16 u16 = 0;
    AP4_UI32 u24 = 0, u32 = 0;
    AP4_UI64 u64 = 0;
    double d = 0;
    EXPECT_EQ(s->ReadUI08(u8), AP4_SUCCESS);
    EXPECT_EQ(s->ReadUI16(u16), AP4_SUCCESS);
    EXPECT_EQ(s->ReadUI24(u24), AP4_SUCCESS);
    EXPECT_EQ(s->ReadUI32(u32), AP4_SUCCESS);
    EXPECT_EQ(s->ReadUI64(u64), AP4_SUCCESS);
    EXPECT_EQ(s->ReadDouble(d), AP4_SUCCESS);
    EXPECT_EQ(u8, 0x01);
    EXPECT_EQ(u16, 0x0203);
    EXPECT_EQ(u24, 0x040506u);
    EXPECT_EQ(u32, 0x0708090Au);
    EXPECT_EQ(u64, 0x0B0C0D0E0F101112ull);
    EXPECT_EQ(d, 1.0);

    // "hi" is left: a 4-byte read fails and reports 0.
    u32 = 7;
    EXPECT_EQ(s->ReadUI32(u32), AP4_ERROR_EOS);
    EXPECT_EQ(u32, 0u);
}

TEST(Ap4ByteStream, WholeTransfersLoopOverPartialOnes) {
    Ref<FakeByteStream> s(new FakeByteStream(3));
    ASSERT_EQ(s->Write("abcdefgh", 8), AP4_SUCCESS);
    EXPECT_EQ(s->partialCalls, 3);
    EXPECT_EQ(std::string(s->bytes.begin(), s->bytes.end()), "abcdefgh");

    char out[8] = {};
    s->partialCalls = 0;
    ASSERT_EQ(s->Read(out, 8), AP4_SUCCESS);
    EXPECT_EQ(s->partialCalls, 3);
    EXPECT_EQ(std::string(out, 8), "abcdefgh");

    s->partialCalls = 0;
    EXPECT_EQ(s->Write("x", 0), AP4_SUCCESS);
    EXPECT_EQ(s->Read(out, 0), AP4_SUCCESS);
    EXPECT_EQ(s->partialCalls, 0);
}

TEST(Ap4ByteStream, StalledOrOverreportingPartialTransfersAreInternalErrors) {
    for (auto mode : {FakeByteStream::Mode::ZeroProgress, FakeByteStream::Mode::Overreport}) {
        Ref<FakeByteStream> s(new FakeByteStream());
        s->mode = mode;
        char buffer[4] = {};
        EXPECT_EQ(s->Write(buffer, 4), AP4_ERROR_INTERNAL);
        EXPECT_EQ(s->Read(buffer, 4), AP4_ERROR_INTERNAL);
        EXPECT_EQ(s->partialCalls, 2);
    }
}

TEST(Ap4ByteStream, FailureOfAPartialWriteIsReturnedAtOnce) {
    Ref<FakeByteStream> s(new FakeByteStream(2, 5, AP4_ERROR_WRITE_FAILED));
    EXPECT_EQ(s->Write("abcdefgh", 8), AP4_ERROR_WRITE_FAILED);
    EXPECT_EQ(s->partialCalls, 1);
    EXPECT_TRUE(s->bytes.empty());
}

TEST(Ap4ByteStream, CopyToMovesBytesFromThePosition) {
    Ref<AP4_MemoryByteStream> from(new AP4_MemoryByteStream(0));
    std::string text(10000, 'q');
    text += "end";
    ASSERT_EQ(from->Write(text.data(), static_cast<AP4_Size>(text.size())), AP4_SUCCESS);
    ASSERT_EQ(from->Seek(3), AP4_SUCCESS);
    Ref<AP4_MemoryByteStream> to(new AP4_MemoryByteStream(0));
    ASSERT_EQ(from->CopyTo(*to, text.size() - 3), AP4_SUCCESS);
    EXPECT_EQ(Contents(*to), text.substr(3));
    EXPECT_EQ(from->CopyTo(*to, 1), AP4_ERROR_EOS);
}

}  // namespace
