#include "core/mpegts/Ap4Utils.h"

AP4_UI64 AP4_ConvertTime(AP4_UI64 time_value, AP4_UI32 from_time_scale, AP4_UI32 to_time_scale) {
    if (from_time_scale == 0) {
        return 0;
    }
    double ratio = static_cast<double>(to_time_scale) / static_cast<double>(from_time_scale);
    return static_cast<AP4_UI64>(static_cast<double>(time_value) * ratio + 0.5);
}

AP4_BitWriter::AP4_BitWriter(AP4_Size size)
    : m_Data(new AP4_UI08[size]()), m_DataSize(size), m_BitCount(0) {}

AP4_BitWriter::~AP4_BitWriter() { delete[] m_Data; }

namespace {

AP4_UI32 LowBits(AP4_UI32 value, unsigned int bit_count) {
    return bit_count >= 32 ? value : value & ((AP4_UI32(1) << bit_count) - 1);
}

}  // namespace

void AP4_BitWriter::Write(AP4_UI32 value, unsigned int bit_count) {
    if (bit_count == 0 || bit_count > 32 ||
        static_cast<AP4_UI64>(m_BitCount) + bit_count > 8 * static_cast<AP4_UI64>(m_DataSize)) {
        return;
    }
    AP4_UI08* byte = m_Data + m_BitCount / 8;
    unsigned int free_bits = 8 - (m_BitCount % 8);
    value = LowBits(value, bit_count);
    while (bit_count > free_bits) {
        *byte++ |= static_cast<AP4_UI08>(value >> (bit_count - free_bits));
        m_BitCount += free_bits;
        bit_count -= free_bits;
        free_bits = 8;
        value = LowBits(value, bit_count);
    }
    *byte |= static_cast<AP4_UI08>(value << (free_bits - bit_count));
    m_BitCount += bit_count;
}
