#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/foundation/memiostream.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes contents(MemIOStream& s) {
    const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
    return begin != nullptr ? Bytes(begin, begin + s.size()) : Bytes();
}

// One value written by an encoder, the bytes each byte order must produce, and a check
// that reading those bytes gives the value back.
struct EncodingCase {
    std::string label;
    std::function<void(IOStream&)> write;
    std::function<bool(IOStream&)> readsBack;
    Bytes bigEndian;
    Bytes littleEndian;
};

template <typename T>
EncodingCase valueCase(const char* label, T value, Bytes big, Bytes little) {
    return {label, [value](IOStream& s) { s << value; },
            [value](IOStream& s) {
                T back{};
                s >> back;
                return s.isReadOk() && back == value;
            },
            std::move(big), std::move(little)};
}

std::vector<EncodingCase> encodingCases() {
    return {
        valueCase<int>("int", 0x01020304, {1, 2, 3, 4}, {4, 3, 2, 1}),
        valueCase<unsigned int>("uint", 0xA1B2C3D4u, {0xA1, 0xB2, 0xC3, 0xD4},
                                {0xD4, 0xC3, 0xB2, 0xA1}),
        valueCase<short>("short", -2, {0xFF, 0xFE}, {0xFE, 0xFF}),
        valueCase<unsigned short>("ushort", 0x0102, {1, 2}, {2, 1}),
        valueCase<long long>("int64", 0x0102030405060708LL, {1, 2, 3, 4, 5, 6, 7, 8},
                             {8, 7, 6, 5, 4, 3, 2, 1}),
        valueCase<unsigned long long>("uint64", 0xF1F2F3F4F5F6F7F8ULL,
                                      {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8},
                                      {0xF8, 0xF7, 0xF6, 0xF5, 0xF4, 0xF3, 0xF2, 0xF1}),
        valueCase<float>("float", 1.0f, {0x3F, 0x80, 0, 0}, {0, 0, 0x80, 0x3F}),
        valueCase<double>("double", -2.0, {0xC0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0xC0}),
        valueCase<signed char>("schar", -2, {0xFE}, {0xFE}),
        valueCase<unsigned char>("uchar", 0xAB, {0xAB}, {0xAB}),
        valueCase<bool>("true", true, {0xFF}, {0xFF}),
        valueCase<bool>("false", false, {0x00}, {0x00}),
        valueCase<std::string>("string", "abc", {0, 0, 0, 3, 'a', 'b', 'c'},
                               {3, 0, 0, 0, 'a', 'b', 'c'}),
        valueCase<std::string>("emptyString", "", {0, 0, 0, 0}, {0, 0, 0, 0}),
        {"uint24",
         [](IOStream& s) { EXPECT_TRUE(s.writeUInt24(0x0A0B0C)); },
         [](IOStream& s) {
             int v = 0;
             return s.readUInt24(v) && v == 0x0A0B0C;
         },
         {0x0A, 0x0B, 0x0C},
         {0x0A, 0x0C, 0x0B}},
        {"int24Negative",
         [](IOStream& s) { EXPECT_TRUE(s.writeInt24(-2)); },
         [](IOStream& s) {
             int v = 0;
             return s.readInt24(v) && v == -2;
         },
         {0xFF, 0xFF, 0xFE},
         {0xFF, 0xFE, 0xFF}},
        {"int24HighBitAsUnsigned",
         [](IOStream& s) { EXPECT_TRUE(s.writeUInt24(0x800001)); },
         [](IOStream& s) {
             int v = 0;
             return s.readUInt24(v) && v == 0x800001;
         },
         {0x80, 0x00, 0x01},
         {0x80, 0x01, 0x00}},
        {"writeBytes64",
         [](IOStream& s) { EXPECT_TRUE(s.writeBytes(0x0A0B0CULL, 3)); },
         [](IOStream& s) {
             unsigned long long v = 0;
             return s.readBytes(v, 3) && v == 0x0A0B0CULL;
         },
         {0x0C, 0x0B, 0x0A},
         {0x0C, 0x0B, 0x0A}},
        {"writeBytes32",
         [](IOStream& s) { EXPECT_TRUE(s.writeBytes(0xFF0A0B0Cu, 3)); },
         [](IOStream& s) {
             unsigned int v = 0;
             return s.readBytes(v, 3) && v == 0x0A0B0Cu;
         },
         {0x0C, 0x0B, 0x0A},
         {0x0C, 0x0B, 0x0A}},
        {"writeBytesCountCutToWidth",
         [](IOStream& s) { EXPECT_TRUE(s.writeBytes(0x0102u, 9)); },
         [](IOStream& s) {
             unsigned int v = 0;
             return s.readBytes(v, 9) && v == 0x0102u;
         },
         {2, 1, 0, 0},
         {2, 1, 0, 0}},
    };
}

void PrintTo(const EncodingCase& c, std::ostream* out) {
    *out << c.label;
}

class Encoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(Encoding, BytesFollowTheStreamOrderAndReadBack) {
    for (IOStream::ByteOrder order : {IOStream::BigEndian, IOStream::LittleEndian}) {
        SCOPED_TRACE(order == IOStream::BigEndian ? "big-endian" : "little-endian");
        MemIOStream s(order);
        GetParam().write(s);
        EXPECT_TRUE(s.isWriteOk());
        EXPECT_EQ(contents(s),
                  order == IOStream::BigEndian ? GetParam().bigEndian : GetParam().littleEndian);
        ASSERT_TRUE(s.seekToBegin());
        EXPECT_TRUE(GetParam().readsBack(s));
        EXPECT_TRUE(s.atEnd());
    }
}

INSTANTIATE_TEST_SUITE_P(Values, Encoding, ::testing::ValuesIn(encodingCases()),
                         [](const ::testing::TestParamInfo<EncodingCase>& info) {
                             return info.param.label;
                         });

TEST(IOStream, AnyNonZeroByteReadsAsTrue) {
    char byte = 0x01;
    MemIOStream s(&byte, 1, IOStream::BigEndian);
    bool value = false;
    s >> value;
    EXPECT_TRUE(s.isReadOk());
    EXPECT_TRUE(value);
}

TEST(IOStream, SystemOrderIsLittleEndian) {
    EXPECT_EQ(IOStream::getSysByteOrder(), IOStream::LittleEndian);
    MemIOStream s(IOStream::BigEndian);
    EXPECT_TRUE(s.isBigEndian());
    s.setLittleEndian();
    EXPECT_TRUE(s.isLittleEndian());
    EXPECT_FALSE(s.isReadOk());
    EXPECT_FALSE(s.isWriteOk());
}

TEST(IOStream, ShortReadCopiesWhatThereIsAndReordersNothing) {
    for (IOStream::ByteOrder order : {IOStream::BigEndian, IOStream::LittleEndian}) {
        char bytes[2] = {static_cast<char>(0xAA), static_cast<char>(0xBB)};
        MemIOStream s(bytes, 2, order);
        int value = 0;
        s >> value;
        EXPECT_FALSE(s.isReadOk());
        const unsigned char expected[4] = {0xAA, 0xBB, 0, 0};
        EXPECT_EQ(std::memcmp(&value, expected, 4), 0);
        EXPECT_TRUE(s.atEnd());
    }
}

TEST(IOStream, ShortReadsLeaveStringsAndAssembledValuesAlone) {
    // Length 10, then only 3 bytes.
    char truncated[] = {0, 0, 0, 10, 'x', 'y', 'z'};
    MemIOStream s(truncated, sizeof(truncated), IOStream::BigEndian);
    std::string text = "kept";
    s >> text;
    EXPECT_FALSE(s.isReadOk());
    EXPECT_EQ(text, "kept");

    // A corrupt length near 4 GiB must not be allocated for.
    char corrupt[] = {'\xFF', '\xFF', '\xFF', '\xFF', 'a'};
    MemIOStream c(corrupt, sizeof(corrupt), IOStream::BigEndian);
    c >> text;
    EXPECT_FALSE(c.isReadOk());
    EXPECT_EQ(text, "kept");

    char two[] = {1, 2};
    MemIOStream b(two, 2, IOStream::BigEndian);
    unsigned long long wide = 99;
    EXPECT_FALSE(b.readBytes(wide, 3));
    EXPECT_EQ(wide, 99u);
    int v24 = 99;
    MemIOStream b2(two, 2, IOStream::BigEndian);
    EXPECT_FALSE(b2.readUInt24(v24));
    EXPECT_EQ(v24, 99);
}

TEST(IOStream, ZeroOrNegativeCountsTransferNothing) {
    MemIOStream s(IOStream::BigEndian);
    EXPECT_FALSE(s.writeBytes(0x01ULL, 0));
    EXPECT_FALSE(s.writeBytes(0x01u, -4));
    EXPECT_EQ(s.size(), 0);
    EXPECT_EQ(s.read(nullptr, 0), 0);
    EXPECT_TRUE(s.isReadOk());
    EXPECT_EQ(s.write("x", -1), -1);
    EXPECT_FALSE(s.isWriteOk());
    char buffer[4];
    EXPECT_EQ(s.read(buffer, -1), -1);
    EXPECT_FALSE(s.isReadOk());
}

TEST(IOStream, WriteFromAMemoryStreamKeepsTheSourcePosition) {
    MemIOStream source(IOStream::BigEndian);
    ASSERT_EQ(source.write("hello world", 11), 11);
    ASSERT_TRUE(source.seek(6));
    MemIOStream target(IOStream::BigEndian);
    EXPECT_EQ(target.write(source, 100), 5);
    EXPECT_EQ(std::string(target.data(), target.size()), "world");
    EXPECT_EQ(source.pos(), 6);
    EXPECT_EQ(target.write(source, 2), 2);
    EXPECT_EQ(target.write(target, 2), 0);
    EXPECT_EQ(std::string(target.data(), target.size()), "worldwo");
}

// A stream without memory that hands out at most 1000 bytes per read.
class TrickleStream : public MemIOStream {
public:
    explicit TrickleStream(long long total) : MemIOStream(IOStream::BigEndian) {
        std::string bytes(static_cast<size_t>(total), 'q');
        EXPECT_EQ(MemIOStream::write(bytes.data(), total), total);
        seekToBegin();
    }
    long long read(char* buffer, long long length) override {
        return MemIOStream::read(buffer, std::min(length, 1000LL));
    }
    char* data() override { return nullptr; }
};

TEST(IOStream, WriteFromAStreamWithoutMemoryCopiesInChunks) {
    TrickleStream source(150000);
    MemIOStream target(IOStream::BigEndian);
    EXPECT_EQ(target.write(source, 140000), 140000);
    EXPECT_EQ(source.pos(), 140000);
    EXPECT_EQ(target.write(source, 140000), 10000);
    EXPECT_EQ(target.size(), 150000);

    char fixed[8];
    MemIOStream small(fixed, sizeof(fixed), IOStream::BigEndian);
    TrickleStream again(100);
    EXPECT_EQ(small.write(again, 100), 0);
}

}  // namespace
