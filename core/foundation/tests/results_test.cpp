/*
 * Checks that ZOVResult2Text, StreamType2String and CodecType2String give the name of each listed
 * code and an unknown name for codes outside the ones they know.
 */
#include <gtest/gtest.h>

#include "core/foundation/mediatype.h"
#include "core/foundation/results.h"

namespace {

// The values 1 and -23 have no name, so they must fall back to "UNKNOWN". Each code is streamed
// into the failure message so a failing row can be found.
TEST(ZOVResult2Text, Table) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "SUCCESS"},      {-1, "FAILURE"},   {-7, "ERROR_EOS"},
        {-14, "ERROR_INVALID_STATE"}, {-22, "ERROR_NOT_ENOUGH_DATA"},
        {1, "UNKNOWN"},      {-23, "UNKNOWN"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(ZOVResult2Text(c.code), c.text) << c.code;
    }
}

TEST(MediaType, Names) {
    EXPECT_EQ(StreamType2String(VideoStream), "VideoStream");
    EXPECT_EQ(StreamType2String(SubtitleStream), "SubtitleStream");
    // Casting to enum values that have no name checks the fallback text of both name functions.
    EXPECT_EQ(StreamType2String(static_cast<StreamType>(0)), "UnknownStream");
    EXPECT_EQ(StreamType2String(static_cast<StreamType>(8)), "UnknownStream");
    EXPECT_EQ(CodecType2String(AACCodec), "AACCodec");
    EXPECT_EQ(CodecType2String(CC608RawCodec), "CC608RawCodec");
    EXPECT_EQ(CodecType2String(static_cast<CodecType>(1)), "UnknownCodec");
    EXPECT_EQ(CodecType2String(static_cast<CodecType>(10001)), "UnknownCodec");
}

}  // namespace
