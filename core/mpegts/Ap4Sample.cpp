/*
 * Defaults a sample to zero times, sync on and no stream; destruction releases a held stream
 * reference.
 */
#include "core/mpegts/Ap4Sample.h"

AP4_Sample::AP4_Sample()
    : m_DataStream(nullptr),
      m_Offset(0),
      m_Size(0),
      m_Duration(0),
      m_DescriptionIndex(0),
      m_Dts(0),
      m_CtsDelta(0),
      m_IsSync(true) {}

AP4_Sample::~AP4_Sample() {
    if (m_DataStream != nullptr) {
        m_DataStream->Release();
    }
}
