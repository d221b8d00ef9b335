/*
 * Converts a time between scales by taking the ratio first and rounding, and allocates the bit
 * writer's array zero-filled, because Write ORs bits into it.
 */
#include "core/mpegts/Ap4Utils.h"

AP4_UI64 AP4_ConvertTime(AP4_UI64 time_value, AP4_UI32 from_time_scale, AP4_UI32 to_time_scale) {
    if (from_time_scale == 0) {
        return 0;
    }
    double ratio = static_cast<double>(to_time_scale) / static_cast<double>(from_time_scale);
    // Adding 0.5 before truncation rounds to nearest: 1 × (2/3) + 0.5 truncates to 1.
    return static_cast<AP4_UI64>(static_cast<double>(time_value) * ratio + 0.5);
}

AP4_BitWriter::AP4_BitWriter(AP4_Size size)
    : m_Data(new AP4_UI08[size]()), m_DataSize(size), m_BitCount(0) {}

AP4_BitWriter::~AP4_BitWriter() {
    delete[] m_Data;
}
