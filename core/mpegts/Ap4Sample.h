#pragma once
// AP4_Sample: the timestamps (and optionally the location) of one media sample handed to the
// transport-stream writer. A plain value for one thread; when it refers to a data stream it
// holds one reference on it, released by the destructor.

#include "core/mpegts/Ap4ByteStream.h"
#include "core/mpegts/Ap4Results.h"

class AP4_Sample {
public:
    AP4_Sample();
    // Copies would release the data stream twice.
    AP4_Sample(const AP4_Sample&) = delete;
    AP4_Sample& operator=(const AP4_Sample&) = delete;
    ~AP4_Sample();

    // Where the bytes are when they travel through a data stream (not in this system: the
    // writer gets them in a separate buffer, and these stay at their defaults).
    AP4_Position GetOffset() const { return m_Offset; }
    AP4_Size GetSize() const { return m_Size; }
    AP4_UI32 GetDuration() const { return m_Duration; }
    AP4_UI32 GetDescriptionIndex() const { return m_DescriptionIndex; }

    AP4_UI64 GetDts() const { return m_Dts; }
    void SetDts(AP4_UI64 dts) { m_Dts = dts; }
    AP4_SI32 GetCtsDelta() const { return m_CtsDelta; }
    void SetCtsDelta(AP4_SI32 delta) { m_CtsDelta = delta; }
    bool IsSync() const { return m_IsSync; }
    void SetSync(bool is_sync) { m_IsSync = is_sync; }

private:
    AP4_ByteStream* m_DataStream;  // one reference held when set
    AP4_Position m_Offset;
    AP4_Size m_Size;
    AP4_UI32 m_Duration;
    AP4_UI32 m_DescriptionIndex;
    AP4_UI64 m_Dts;
    AP4_SI32 m_CtsDelta;  // presentation time minus m_Dts
    bool m_IsSync;
};
