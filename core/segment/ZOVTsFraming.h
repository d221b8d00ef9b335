#pragma once
// ZOVTsFraming: how an MPEG-2 transport stream segment carries a track's samples, each as the
// payload of one PES packet: an AAC frame behind its ADTS header (ISO/IEC 14496-3 1.A.2), an
// H.264 access unit in Annex-B form (ISO/IEC 14496-10 B.1) with the configuration's SPS and
// PPS before each sync sample. The file's bytes are never changed: headers and start codes
// come from here, the rest from where the bytes were read, so that samples sharing bytes in
// the file each come out right.
//
// A framing is made once per channel from the track's format; immutable, any thread. A
// ZOVTsPayload is one writer's, on its thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/demux/ZOVSampleSource.h"
#include "core/isomedia/Adts.h"
#include "core/isomedia/AvcConfig.h"
#include "core/mpegts/Ap4Mpeg2Ts.h"

class ZOVTsFraming {
public:
    // The framing of a track, or null with the reason in whyNot (a codec a transport stream
    // segment does not carry, or a configuration that gives no way to frame the samples).
    static std::shared_ptr<const ZOVTsFraming> of(const ZOVTrackFormat& format,
                                                  std::string& whyNot);

    int32_t type() const { return mType; }  // AudioStream or VideoStream
    // The bytes a segment carries for the sample into size; false when it cannot carry it
    // (an AAC frame too long for ADTS, an access unit whose NAL unit lengths do not fit it
    // where its payload size must be read off them). May read the sample's bytes through
    // source, into scratch.
    [[nodiscard]] bool payloadSize(const ZOVSampleRef& sample, const ZOVSampleSource& source,
                                   std::vector<uint8_t>& scratch, uint64_t& size) const;

private:
    friend class ZOVTsPayload;
    ZOVTsFraming() = default;

    int32_t mType = 0;
    // AAC: the ADTS header with a frame length of 0, patched per frame.
    uint8_t mAdtsHeader[isomedia::kAdtsHeaderSize] = {};
    // H.264: the length size of the samples' NAL units, and the SPS and PPS in Annex-B form.
    uint8_t mNalLengthSize = 4;
    std::vector<uint8_t> mParameterSets;
    isomedia::AvcConfig mAvcConfig;  // for sizes read off the bytes
};

// The payload of one sample as its framing makes it, handed to the writer a span at a time.
class ZOVTsPayload : public AP4_Mpeg2TsPayload {
public:
    // Starts the payload of a sample of framing's track whose bytes (sample.size of them)
    // are at bytes and whose planned payload size is payloadSize. framing and bytes must stay
    // valid until the payload is packed.
    void set(const ZOVTsFraming& framing, const ZOVSampleRef& sample, const uint8_t* bytes,
             uint64_t payloadSize);
    AP4_UI64 GetSize() const override { return mPayloadSize; }
    bool NextSpan(AP4_Mpeg2TsSpan& span) override;

private:
    enum class Stage { Header, Length, Unit, Rest, Done };
    bool nextVideoSpan(AP4_Mpeg2TsSpan& span);

    const ZOVTsFraming* mFraming = nullptr;
    bool mAudio = false;
    bool mSync = false;
    uint8_t mHeader[isomedia::kAdtsHeaderSize] = {};
    const uint8_t* mSample = nullptr;
    uint32_t mSize = 0;
    uint64_t mPayloadSize = 0;
    uint32_t mAt = 0;    // the next byte of the sample not handed out
    uint32_t mUnit = 0;  // the length of the NAL unit whose start code went out last
    Stage mStage = Stage::Done;
};
