#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/mpegts/Ap4Utils.h"

namespace {

using Field = std::pair<AP4_UI32, unsigned>;  // value, bit count

std::vector<AP4_UI08> Pack(AP4_Size size, const std::vector<Field>& fields,
                           AP4_UI32* bit_count = nullptr) {
    AP4_BitWriter bits(size);
    for (const Field& f : fields) {
        bits.Write(f.first, f.second);
    }
    if (bit_count != nullptr) {
        *bit_count = bits.GetBitCount();
    }
    return std::vector<AP4_UI08>(bits.GetData(), bits.GetData() + size);
}

TEST(Ap4BitWriter, PacksFieldsMostSignificantBitFirst) {
    const struct {
        const char* name;
        AP4_Size size;
        std::vector<Field> fields;
        std::vector<AP4_UI08> bytes;
        AP4_UI32 bit_count;
    } cases[] = {
        {"PSI header start", 2, {{1, 1}, {0, 1}, {3, 2}, {13, 12}}, {0xB0, 0x0D}, 16},
        {"6 bits at bit 33", 6, {{0, 32}, {0, 1}, {0x3F, 6}}, {0, 0, 0, 0, 0x7E, 0}, 39},
        {"too wide value is truncated", 2, {{0x1FFFF, 16}}, {0xFF, 0xFF}, 16},
        {"32 bits at once", 4, {{0xDEADBEEF, 32}}, {0xDE, 0xAD, 0xBE, 0xEF}, 32},
        {"32 bits straddling bytes",
         5,
         {{0, 4}, {0xDEADBEEF, 32}},
         {0x0D, 0xEA, 0xDB, 0xEE, 0xF0},
         36},
        {"zero bits write nothing", 1, {{0xFF, 0}, {1, 1}}, {0x80}, 1},
        {"exact fill to the last bit", 1, {{0x7F, 7}, {1, 1}}, {0xFF}, 8},
        {"past the end is dropped", 1, {{0x3, 2}, {0xFF, 7}}, {0xC0}, 2},
        {"drop, then a field that fits", 1, {{0x3, 2}, {0xFF, 7}, {0x3F, 6}}, {0xFF}, 8},
        {"empty array takes nothing", 0, {{1, 1}}, {}, 0},
        {"PCR of base 90000",
         6,
         {{90000 >> 1, 32}, {0, 1}, {0x3F, 6}, {0, 9}},
         {0x00, 0x00, 0xAF, 0xC8, 0x7E, 0x00},
         48},
    };
    for (const auto& c : cases) {
        AP4_UI32 bit_count = 0;
        EXPECT_EQ(Pack(c.size, c.fields, &bit_count), c.bytes) << c.name;
        EXPECT_EQ(bit_count, c.bit_count) << c.name;
    }
}

}  // namespace
