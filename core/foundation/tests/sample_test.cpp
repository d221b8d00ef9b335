/*
 * Tests how Sample and _StreamFormat are copied and how Sample stores attributes. A Sample copy
 * shares its payload bytes while setData keeps its own copy. Assigning a _StreamFormat copies only
 * as much of mSpecific as mKind selects and duplicates the private data. Sample attributes use a
 * case-insensitive Dictionary that is copied along with the sample.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/foundation/sample.h"

namespace {

// The copy points at the same bytes (equal data() pointers), while type, timing fields and the key
// flag are copied as plain values.
TEST(Sample, CopySharesBytesAndCopiesFields) {
    Sample s;
    s.setType(2);
    s.setData("abcd", 4);
    s.setDts(10);
    s.setPts(20);
    s.setCts(30);
    s.setKey(false);
    Sample copy(s);
    EXPECT_EQ(copy.type(), 2);
    EXPECT_EQ(copy.data(), s.data());
    EXPECT_EQ(copy.size(), 4);
    EXPECT_EQ(copy.dts(), 10);
    EXPECT_EQ(copy.pts(), 20);
    EXPECT_EQ(copy.cts(), 30);
    EXPECT_FALSE(copy.isKey());
}

// Changing the caller's array after setData must not show through, which proves setData copies the
// bytes.
TEST(Sample, SetDataCopiesBytes) {
    char bytes[3] = {'x', 'y', 'z'};
    Sample s;
    s.setData(bytes, 3);
    bytes[0] = 'Q';
    EXPECT_EQ(std::string(s.data(), s.size()), "xyz");
}

struct KindCase {
    int kind;
    size_t copied;
};

class StreamFormatCopy : public ::testing::TestWithParam<KindCase> {};

// The source fields are filled with distinct patterns (0xAB in mSpecific) so that copied bytes can
// be told apart from the destination's zero default. The private data must land in a new buffer
// with the same contents, not be shared.
TEST_P(StreamFormatCopy, CopiesOnlyTheKindsPart) {
    _StreamFormat src;
    src.mKind = GetParam().kind;
    src.mTag = 7;
    src.mFlag = 3;
    std::memset(src.mParams, 0x5A, sizeof(src.mParams));
    std::memset(src.mSpecific, 0xAB, sizeof(src.mSpecific));
    src.setPrivateData("pd", 2);

    _StreamFormat dst;
    dst = src;
    EXPECT_EQ(dst.mTag, 7);
    EXPECT_EQ(dst.mKind, GetParam().kind);
    EXPECT_EQ(dst.mFlag, 3);
    EXPECT_EQ(dst.mParams[7], 0x5A);
    ASSERT_EQ(dst.mPrivateDataSize, 2);
    EXPECT_NE(dst.mPrivateData, src.mPrivateData);
    EXPECT_EQ(std::memcmp(dst.mPrivateData, "pd", 2), 0);
    for (size_t i = 0; i < sizeof(dst.mSpecific); ++i) {
        ASSERT_EQ(dst.mSpecific[i], i < GetParam().copied ? 0xAB : 0) << "byte " << i;
    }
}

// Each case pairs a kind with the number of leading mSpecific bytes that assignment copies. Kinds
// 4, 9 and 0 copy none, so dst.mSpecific stays all zero for them.
INSTANTIATE_TEST_SUITE_P(Kinds, StreamFormatCopy,
                         ::testing::Values(KindCase{1, 24}, KindCase{2, 528}, KindCase{3, 12},
                                           KindCase{4, 0}, KindCase{5, 12}, KindCase{6, 512},
                                           KindCase{7, 512}, KindCase{8, 16}, KindCase{9, 0},
                                           KindCase{0, 0}));

// A null pointer or a zero size leaves no private data at all. Assigning a format to itself must
// keep its private data intact rather than freeing it.
TEST(StreamFormat, DefaultAndPrivateDataRules) {
    _StreamFormat f;
    EXPECT_EQ(f.mTag, -1);
    f.setPrivateData("abc", 3);
    EXPECT_EQ(f.mPrivateDataSize, 3);
    f.setPrivateData(nullptr, 3);
    EXPECT_EQ(f.mPrivateData, nullptr);
    EXPECT_EQ(f.mPrivateDataSize, 0);
    f.setPrivateData("abc", 0);
    EXPECT_EQ(f.mPrivateData, nullptr);
    f.setPrivateData("abc", 3);
    _StreamFormat& self = f;
    f = self;
    EXPECT_EQ(f.mPrivateDataSize, 3);
    EXPECT_EQ(std::memcmp(f.mPrivateData, "abc", 3), 0);
}

}  // namespace

namespace {

TEST(SampleAttributes, NewSampleHasNoneAndUnknownNamesAreInvalid) {
    Sample s;
    EXPECT_TRUE(s.attributes().empty());
    EXPECT_FALSE(s.attribute("never").isValid());
    EXPECT_TRUE(s.attributes().empty());
}

// Names match without regard to case, so "lang" replaces "Lang" and the count stays at 2. The copy
// keeps its own attributes after the source changes. setAttributes replaces the whole set instead
// of merging into it, so "lang" is gone afterwards.
TEST(SampleAttributes, SetReplacesByNameAndCopiesTravelWithTheSample) {
    Sample s;
    s.setAttribute("Lang", "eng");
    s.setAttribute("lang", "fra");
    s.setAttribute("track", 2);
    EXPECT_EQ(s.attributes().size(), 2);
    EXPECT_EQ(s.attribute("LANG").toString(), "fra");

    Sample copy(s);
    s.setAttribute("track", 3);
    EXPECT_EQ(copy.attribute("track").intValue(0), 2);

    Dictionary replacement;
    replacement.set("only", true);
    copy.setAttributes(replacement);
    EXPECT_EQ(copy.attributes().toString(), "only=1");
    EXPECT_FALSE(copy.attribute("lang").isValid());
}

}  // namespace
