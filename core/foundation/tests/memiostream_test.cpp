#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/foundation/memiostream.h"

namespace {

std::string text(MemIOStream& s) {
    return s.data() != nullptr ? std::string(s.data(), static_cast<size_t>(s.size())) : "";
}

struct GrowthCase {
    long long atLeast;
    long long capacity;
};

void PrintTo(const GrowthCase& c, std::ostream* out) {
    *out << "atLeast" << c.atLeast;
}

class Growth : public ::testing::TestWithParam<GrowthCase> {};

// a = (n + 256) / 8, t = a + n + 256; below 4096 t rounds up to 256, above it (t + 4095)
// rounds down to 1024.
TEST_P(Growth, CapacityFollowsTheRule) {
    EXPECT_EQ(MemIOStream::grownCapacity(GetParam().atLeast), GetParam().capacity);
    MemIOStream s(IOStream::LittleEndian);
    ASSERT_TRUE(s.reserve(GetParam().atLeast));
    EXPECT_EQ(s.capacity(), GetParam().capacity);
    EXPECT_EQ(s.size(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Growth,
                         ::testing::Values(GrowthCase{1, 512}, GrowthCase{256, 768},
                                           GrowthCase{513, 1024}, GrowthCase{3380, 4096},
                                           GrowthCase{3413, 8192}, GrowthCase{10000, 15360}));

TEST(MemIOStream, WritesGrowOnlyWhenFull) {
    MemIOStream s(IOStream::LittleEndian);
    EXPECT_EQ(s.capacity(), 0);
    ASSERT_EQ(s.write("a", 1), 1);
    EXPECT_EQ(s.capacity(), 512);
    std::string block(511, 'b');
    ASSERT_EQ(s.write(block.data(), 511), 511);
    EXPECT_EQ(s.capacity(), 512);
    ASSERT_EQ(s.write("c", 1), 1);
    EXPECT_EQ(s.capacity(), 1024);
    EXPECT_EQ(s.size(), 513);
    EXPECT_EQ(text(s), "a" + block + "c");
}

TEST(MemIOStream, CallersBufferRefusesAWritePastItsEnd) {
    char buffer[16];
    std::memset(buffer, '.', sizeof(buffer));
    MemIOStream s(buffer, sizeof(buffer), IOStream::BigEndian);
    EXPECT_FALSE(s.ownsBuffer());
    EXPECT_EQ(s.size(), 16);
    ASSERT_TRUE(s.seek(10));
    EXPECT_EQ(s.write("0123456", 7), -1);
    EXPECT_FALSE(s.isWriteOk());
    EXPECT_EQ(std::string(buffer, 16), std::string(16, '.'));
    EXPECT_EQ(s.write("012345", 6), 6);
    EXPECT_TRUE(s.isWriteOk());
    EXPECT_EQ(s.write("x", 1), -1);
    EXPECT_FALSE(s.reserve(17));
    EXPECT_FALSE(s.resize(17));
    EXPECT_EQ(s.capacity(), 16);
    EXPECT_EQ(std::string(buffer, 16), "..........012345");
}

TEST(MemIOStream, NullCallerBufferIsEmpty) {
    MemIOStream s(nullptr, 16, IOStream::BigEndian);
    EXPECT_EQ(s.size(), 0);
    EXPECT_EQ(s.write("x", 1), -1);
    char out;
    EXPECT_EQ(s.read(&out, 1), -1);
}

TEST(MemIOStream, ReadsUpToTheDataAndReportsShortOnes) {
    MemIOStream s(IOStream::BigEndian);
    ASSERT_EQ(s.write("abcde", 5), 5);
    ASSERT_TRUE(s.seek(1));
    char out[8] = {};
    EXPECT_EQ(s.read(out, 3), 3);
    EXPECT_TRUE(s.isReadOk());
    EXPECT_EQ(s.read(out, 3), 1);
    EXPECT_FALSE(s.isReadOk());
    EXPECT_EQ(out[0], 'e');
    EXPECT_EQ(s.read(out, 3), -1);
    EXPECT_TRUE(s.atEnd());
    EXPECT_EQ(s.remainSize(), 0);
}

TEST(MemIOStream, SeekAndSkipStayInsideTheData) {
    MemIOStream s(IOStream::BigEndian);
    ASSERT_EQ(s.write("abcdef", 6), 6);
    EXPECT_FALSE(s.seek(7));
    EXPECT_FALSE(s.seek(-1));
    EXPECT_EQ(s.pos(), 6);
    EXPECT_TRUE(s.seek(2));
    EXPECT_EQ(s.remainSize(), 4);
    EXPECT_TRUE(s.skip(3));
    EXPECT_EQ(s.pos(), 5);
    EXPECT_FALSE(s.skip(5));
    EXPECT_EQ(s.pos(), 6);
    EXPECT_FALSE(s.skip(-100));
    EXPECT_EQ(s.pos(), 0);
    EXPECT_FALSE(s.skip(0x7FFFFFFFFFFFFFFFLL));
    EXPECT_EQ(s.pos(), 6);
}

TEST(MemIOStream, ResizeReserveAndReset) {
    MemIOStream s(IOStream::BigEndian);
    ASSERT_EQ(s.write("ab", 2), 2);
    ASSERT_TRUE(s.resize(5));
    EXPECT_EQ(s.size(), 5);
    EXPECT_EQ(text(s), std::string("ab\0\0\0", 5));
    ASSERT_TRUE(s.resize(1));
    EXPECT_EQ(s.size(), 5);
    s.reset();
    EXPECT_EQ(s.size(), 0);
    EXPECT_EQ(s.pos(), 0);
    EXPECT_GE(s.capacity(), 5);

    MemIOStream sized(100, IOStream::BigEndian);
    EXPECT_EQ(sized.capacity(), 100);
    EXPECT_EQ(sized.size(), 0);
    EXPECT_TRUE(sized.ownsBuffer());
}

TEST(MemIOStream, CopiesOwnTheirData) {
    char buffer[4] = {'w', 'x', 'y', 'z'};
    MemIOStream over(buffer, 4, IOStream::LittleEndian);
    ASSERT_TRUE(over.seek(1));
    MemIOStream copy(over);
    EXPECT_TRUE(copy.ownsBuffer());
    EXPECT_NE(copy.data(), over.data());
    EXPECT_EQ(copy.pos(), 1);
    EXPECT_TRUE(copy.isLittleEndian());
    ASSERT_TRUE(copy.seekToEnd());
    EXPECT_EQ(copy.write("!", 1), 1);
    EXPECT_EQ(text(copy), "wxyz!");
    EXPECT_EQ(std::string(buffer, 4), "wxyz");

    MemIOStream assigned(IOStream::BigEndian);
    assigned = copy;
    MemIOStream& self = assigned;
    assigned = self;
    EXPECT_EQ(text(assigned), "wxyz!");
}

TEST(QueueIOStream, PushAppendsAndCutDropsConsumedBytes) {
    QueueIOStream q(IOStream::BigEndian);
    ASSERT_EQ(q.push("abcdef", 6), 6);
    EXPECT_EQ(q.pos(), 0);
    char out[2];
    ASSERT_EQ(q.read(out, 2), 2);
    q.cut();
    EXPECT_EQ(text(q), "cdef");
    EXPECT_EQ(q.pos(), 0);
    ASSERT_TRUE(q.seek(3));
    ASSERT_EQ(q.push("gh", 2), 2);
    EXPECT_EQ(q.pos(), 3);
    EXPECT_EQ(text(q), "cdefgh");
    q.cut(2);
    EXPECT_EQ(text(q), "efgh");
    EXPECT_EQ(q.pos(), 1);
    q.cut(3);
    EXPECT_EQ(text(q), "h");
    EXPECT_EQ(q.pos(), 0);
    q.cut(-1);
    EXPECT_EQ(text(q), "h");
    q.cut(100);
    EXPECT_EQ(q.size(), 0);
    EXPECT_EQ(q.pos(), 0);
}

TEST(ReversedMemIOStream, ReadsBackwardsDownToTheSourcePosition) {
    MemIOStream source(IOStream::BigEndian);
    source << 1 << 2 << 3;
    ASSERT_TRUE(source.seek(4));
    ReversedMemIOStream r(source);
    EXPECT_EQ(r.lowerBound(), 4);
    EXPECT_EQ(r.pos(), 12);
    EXPECT_TRUE(r.isBigEndian());
    int value = 0;
    r >> value;
    EXPECT_TRUE(r.isReadOk());
    EXPECT_EQ(value, 3);
    r >> value;
    EXPECT_EQ(value, 2);
    r >> value;
    EXPECT_FALSE(r.isReadOk());
    EXPECT_EQ(value, 2);
    EXPECT_EQ(r.pos(), 4);
}

TEST(ReversedMemIOStream, PartialReadsKeepStoredOrder) {
    MemIOStream source(IOStream::BigEndian);
    ASSERT_EQ(source.write("abcdef", 6), 6);
    ReversedMemIOStream r(IOStream::BigEndian);
    r = source;
    EXPECT_EQ(r.lowerBound(), 0);
    char out[8] = {};
    EXPECT_EQ(r.read(out, 3), 3);
    EXPECT_EQ(std::string(out, 3), "def");
    EXPECT_EQ(r.read(out, 5), 3);
    EXPECT_FALSE(r.isReadOk());
    EXPECT_EQ(std::string(out, 3), "abc");
    EXPECT_EQ(r.read(out, 1), -1);
    EXPECT_EQ(r.write("zz", 2), 0);
    EXPECT_EQ(r.size(), 6);
}

TEST(ReversedMemIOStream, SkipAndSeekStopAtTheLowerBound) {
    MemIOStream source(IOStream::BigEndian);
    ASSERT_EQ(source.write("abcdef", 6), 6);
    ASSERT_TRUE(source.seek(2));
    ReversedMemIOStream r(source);
    EXPECT_TRUE(r.skip(1));
    EXPECT_EQ(r.pos(), 5);
    EXPECT_FALSE(r.skip(10));
    EXPECT_EQ(r.pos(), 2);
    EXPECT_FALSE(r.seek(1));
    EXPECT_TRUE(r.seekToEnd());
    EXPECT_EQ(r.pos(), 6);
    EXPECT_TRUE(r.seekToBegin());
    EXPECT_EQ(r.pos(), 2);
    ReversedMemIOStream copy(r);
    EXPECT_EQ(copy.lowerBound(), 2);
    EXPECT_EQ(copy.pos(), 2);
}

}  // namespace
