#include <gtest/gtest.h>

#include <string>

#include "core/mpegts/Ap4Results.h"
#include "core/mpegts/Ap4Utils.h"

namespace {

TEST(Ap4ResultText, NamesEveryCodeAndUnknownOutside) {
    const struct {
        AP4_Result code;
        const char* name;
    } cases[] = {
        {0, "AP4_SUCCESS"},
        {-1, "AP4_FAILURE"},
        {-7, "AP4_ERROR_EOS"},
        {-12, "AP4_ERROR_OUT_OF_RANGE"},
        {-13, "AP4_ERROR_INTERNAL"},
        {-14, "AP4_ERROR_INVALID_STATE"},
        {-22, "AP4_ERROR_NOT_ENOUGH_DATA"},
        {1, "UNKNOWN"},
        {-23, "UNKNOWN"},
        {INT32_MIN, "UNKNOWN"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(AP4_ResultText(c.code), c.name) << c.code;
    }
    // Every code in range has its own name.
    for (AP4_Result code = -22; code < 0; ++code) {
        EXPECT_STRNE(AP4_ResultText(code), AP4_ResultText(code + 1)) << code;
        EXPECT_STRNE(AP4_ResultText(code), "UNKNOWN") << code;
    }
}

TEST(Ap4ConvertTime, RoundsAfterMultiplyingByTheRatio) {
    const struct {
        AP4_UI64 value;
        AP4_UI32 from;
        AP4_UI32 to;
        AP4_UI64 expected;
    } cases[] = {
        {1000000, 1000000, 90000, 90000},
        {123456789, 0, 90000, 0},
        {0, 0, 0, 0},
        {1, 3, 2, 1},  // 0.666... + 0.5
        {1, 2, 1, 1},  // 0.5 + 0.5
        {33366, 1000000, 90000, 3003},
        {21333, 1000000, 90000, 1920},  // 1919.97
        {40000, 1000000, 90000, 3600},
        {(AP4_UI64(1) << 33) * 100, 9000000, 90000, AP4_UI64(1) << 33},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AP4_ConvertTime(c.value, c.from, c.to), c.expected)
            << c.value << " " << c.from << "->" << c.to;
    }
}

}  // namespace
