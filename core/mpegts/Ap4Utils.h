#pragma once
// Time-scale conversion and the MSB-first bit writer that packs the transport-stream headers.
// AP4_BitWriter is a local object for one packing job on one thread.

#include "core/mpegts/Ap4Results.h"

// time_value from from_time_scale units to to_time_scale units, rounded to nearest; 0 when
// from_time_scale is 0. The ratio is taken first, then multiplied, so results are bit-exact
// with the other muxers of this layer's lineage (1 from scale 3 to scale 2 gives 1).
AP4_UI64 AP4_ConvertTime(AP4_UI64 time_value, AP4_UI32 from_time_scale, AP4_UI32 to_time_scale);

// Packs fields of 1 to 32 bits, most significant bit first, into a zero-filled array of fixed
// size. A field that would pass the end of the array is dropped silently: callers size the
// array for what they pack.
class AP4_BitWriter {
public:
    explicit AP4_BitWriter(AP4_Size size);
    AP4_BitWriter(const AP4_BitWriter&) = delete;
    AP4_BitWriter& operator=(const AP4_BitWriter&) = delete;
    ~AP4_BitWriter();

    // Appends the low bit_count bits of value (0 writes nothing; above 32 is dropped).
    // Inline: the headers of every packet are packed with it.
    void Write(AP4_UI32 value, unsigned int bit_count) {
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
    // The array; valid while the writer lives.
    const AP4_UI08* GetData() const { return m_Data; }
    AP4_UI32 GetBitCount() const { return m_BitCount; }

private:
    static AP4_UI32 LowBits(AP4_UI32 value, unsigned int bit_count) {
        return bit_count >= 32 ? value : value & ((AP4_UI32(1) << bit_count) - 1);
    }

    AP4_UI08* m_Data;  // owned
    AP4_Size m_DataSize;
    AP4_UI32 m_BitCount;
};
