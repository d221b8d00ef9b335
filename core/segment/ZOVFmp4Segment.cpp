#include "core/segment/ZOVFmp4Segment.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/fmp4/InitSegment.h"
#include "core/fmp4/SampleEntry.h"
#include "core/foundation/mediatype.h"

namespace {

constexpr uint64_t kMicroseconds = 1000000;
constexpr uint8_t kMp3ObjectType = 0x6B;

// The sample entry of a track's format, or false with the reason.
bool sampleEntryOf(const ZOVTrackFormat& format, std::vector<uint8_t>& entry,
                   std::string& whyNot) {
    using codec::Codec;
    fmp4::Fmp4Result result = fmp4::Fmp4Result::InvalidArgument;
    const std::string what =
        std::string(codec::codecName(format.codec)) + " of track " + std::to_string(format.number);
    if (format.type == VideoStream) {
        fmp4::VideoEntry video;
        switch (format.codec) {
            case Codec::H264:
                video.coding = format.sampleEntryType == fmp4::fourCC("avc3")
                                   ? fmp4::VideoCoding::Avc3
                                   : fmp4::VideoCoding::Avc1;
                break;
            case Codec::HEVC:
                // hev1 keeps its name: its samples may carry parameter sets the configuration
                // lacks, which an hvc1 entry would forbid.
                video.coding = format.sampleEntryType == fmp4::fourCC("hev1")
                                   ? fmp4::VideoCoding::Hev1
                                   : fmp4::VideoCoding::Hvc1;
                break;
            case Codec::AV1:
                video.coding = fmp4::VideoCoding::Av01;
                break;
            case Codec::VP9:
                video.coding = fmp4::VideoCoding::Vp09;
                break;
            default:
                whyNot = "the " + what + " has no fragmented-MP4 sample entry";
                return false;
        }
        video.width = format.width;
        video.height = format.height;
        video.decoderConfig = format.config;
        video.extraBoxes = format.extraBoxes;
        result = fmp4::writeVideoSampleEntry(video, entry);
    } else if (format.type == AudioStream) {
        fmp4::AudioEntry audio;
        audio.channelCount = static_cast<uint16_t>(std::min<uint32_t>(format.channels, 0xFFFF));
        audio.sampleSize = static_cast<uint16_t>(format.sampleSize != 0 ? format.sampleSize : 16);
        audio.sampleRate = format.sampleRate;
        switch (format.codec) {
            case Codec::AAC: {
                fmp4::EsdsConfig esds;
                esds.objectTypeIndication =
                    format.objectTypeIndication != 0 ? format.objectTypeIndication : 0x40;
                esds.decoderSpecificInfo = format.config;
                result = fmp4::writeMp4aSampleEntry(audio, esds, entry);
                break;
            }
            case Codec::MP3: {
                fmp4::EsdsConfig esds;
                esds.objectTypeIndication = kMp3ObjectType;
                result = fmp4::writeMp4aSampleEntry(audio, esds, entry);
                break;
            }
            case Codec::AC3:
                result = fmp4::writeAc3SampleEntry(audio, format.config, entry);
                break;
            case Codec::EAC3:
                result = fmp4::writeEac3SampleEntry(audio, format.config, entry);
                break;
            default:
                whyNot = "the " + what + " has no fragmented-MP4 sample entry here";
                return false;
        }
    } else {
        whyNot = "track " + std::to_string(format.number) + " is neither picture nor sound";
        return false;
    }
    if (result != fmp4::Fmp4Result::Ok) {
        whyNot = "the " + what + " cannot be described in a fragmented-MP4 init segment (" +
                 fmp4::fmp4ResultText(result) + ": its configuration is missing or malformed)";
        return false;
    }
    return true;
}

// A three-letter ISO 639-2/T code as mdhd takes it; empty for anything else.
std::string mdhdLanguage(const std::string& language) {
    if (language.size() != 3 || language == "und") {
        return std::string();
    }
    for (char letter : language) {
        if (letter < 'a' || letter > 'z') {
            return std::string();
        }
    }
    return language;
}

// One copy from a sample's bytes, for ZOVSampleReader::readGuarded (the bytes may lie in a
// mapping of the file).
struct Copy {
    uint8_t* out;
    const uint8_t* from;
    size_t size;
};
void copyGuarded(void* context) {
    const auto* copy = static_cast<const Copy*>(context);
    std::memcpy(copy->out, copy->from, copy->size);
}

}  // namespace

bool ZOVFmp4Program::carries(const ZOVTrackFormat& format, std::string& whyNot) {
    std::vector<uint8_t> entry;
    return sampleEntryOf(format, entry, whyNot);
}

std::shared_ptr<const ZOVFmp4Program> ZOVFmp4Program::make(const ZOVSampleSource& source,
                                                           const std::vector<int>& tracks,
                                                           std::string& whyNot) {
    std::shared_ptr<ZOVFmp4Program> program(new ZOVFmp4Program());
    std::vector<fmp4::TrackConfig> configs;
    for (int number : tracks) {
        const ZOVTrackFormat* format = source.format(number);
        if (format == nullptr) {
            whyNot = "track " + std::to_string(number) + " is not selected";
            return nullptr;
        }
        fmp4::TrackConfig config;
        if (!sampleEntryOf(*format, config.sampleEntry, whyNot)) {
            return nullptr;
        }
        Track track;
        track.number = number;
        track.type = format->type;
        track.trackId = static_cast<uint32_t>(program->mTracks.size() + 1);
        track.timeScale = format->timeScale;
        // The shift in the track's own clock, rounded once: every segment's decode times
        // then continue the previous segment's to the tick.
        track.shift = static_cast<uint64_t>(std::llround(
            static_cast<double>(format->shift) * format->timeScale / kMicroseconds));
        config.trackId = track.trackId;
        config.kind = format->type == VideoStream ? fmp4::TrackKind::Video : fmp4::TrackKind::Audio;
        config.timescale = format->timeScale;
        config.language = mdhdLanguage(format->language);
        config.width = format->width;
        config.height = format->height;
        config.rotation = format->rotation;
        program->mTracks.push_back(track);
        configs.push_back(std::move(config));
    }
    const fmp4::Fmp4Result written = fmp4::writeInitSegment(configs, program->mInit);
    if (written != fmp4::Fmp4Result::Ok) {
        whyNot = std::string("the init segment cannot be written (") +
                 fmp4::fmp4ResultText(written) + ")";
        return nullptr;
    }
    return program;
}

ZOVFmp4Program::Plan ZOVFmp4Program::plan(const ZOVSampleSource& source, uint32_t index,
                                          int64_t start, int64_t end) const {
    Plan plan;
    plan.sequenceNumber = index + 1;
    for (const Track& track : mTracks) {
        std::vector<ZOVSampleRef> samples;
        (void)source.collect(track.number, start, end, samples, plan.leftOut);
        if (samples.empty()) {
            continue;
        }
        fmp4::TrackRun run;
        run.trackId = track.trackId;
        run.baseMediaDecodeTime = samples.front().mediaDts + track.shift;
        run.samples.reserve(samples.size());
        for (const ZOVSampleRef& sample : samples) {
            fmp4::FragmentSample entry;
            entry.duration = sample.duration;
            entry.size = sample.size;
            entry.sync = sample.sync;
            entry.compositionOffset = sample.compositionOffset;
            run.samples.push_back(entry);
        }
        plan.order.insert(plan.order.end(), samples.begin(), samples.end());
        plan.runs.push_back(std::move(run));
        plan.samples.push_back(std::move(samples));
    }
    fmp4::FragmentLayout layout;
    if (plan.runs.empty() || fmp4::measureFragment(plan.runs, layout) != fmp4::Fmp4Result::Ok) {
        plan.leftOut += plan.order.size();
        plan.order.clear();
        plan.runs.clear();
        plan.samples.clear();
        return plan;
    }
    plan.headerSize = layout.headerSize;
    plan.length = layout.totalSize();
    return plan;
}

ZOVFmp4Segment::ZOVFmp4Segment(std::shared_ptr<const ZOVSampleSource> source,
                               std::shared_ptr<const ZOVFmp4Program> program,
                               ZOVFmp4Program::Plan plan)
    : mSource(std::move(source)),
      mProgram(std::move(program)),
      mPlan(std::move(plan)),
      mReader(mSource->newReader()) {}

ZOVFmp4Segment::~ZOVFmp4Segment() = default;

bool ZOVFmp4Segment::fail(const std::string& why) {
    if (mError.empty()) {
        mError = why;
    }
    return false;
}

bool ZOVFmp4Segment::write(uint8_t* out, size_t room, size_t& written) {
    written = 0;
    if (!mError.empty()) {
        return false;
    }
    if (mWritten == mPlan.length) {
        return fail("asked for more than it holds");
    }
    if (mWritten < mPlan.headerSize) {
        if (mHeader.empty() && (fmp4::writeFragmentHeader(mPlan.sequenceNumber, mPlan.runs,
                                                          mHeader) != fmp4::Fmp4Result::Ok ||
                                mHeader.size() != mPlan.headerSize)) {
            return fail("its fragment header came out other than planned");
        }
        const size_t take =
            static_cast<size_t>(std::min<uint64_t>(room, mPlan.headerSize - mWritten));
        std::memcpy(out, mHeader.data() + mWritten, take);
        written += take;
        mWritten += take;
    }
    while (written < room && mNext < mPlan.order.size()) {
        const ZOVSampleRef& sample = mPlan.order[mNext];
        if (mBytes == nullptr) {
            if (mReader->load(mPlan.order, mNext, mBytes) != ZOV_SUCCESS) {
                return fail(mReader->error());
            }
            mSampleAt = 0;
        }
        Copy copy{out + written, mBytes + mSampleAt,
                  std::min<size_t>(room - written, sample.size - mSampleAt)};
        if (!mReader->readGuarded(&copyGuarded, &copy)) {
            return fail(mReader->error());
        }
        written += copy.size;
        mWritten += copy.size;
        mSampleAt += static_cast<uint32_t>(copy.size);
        if (mSampleAt == sample.size) {
            mBytes = nullptr;
            ++mNext;
        }
    }
    if ((written == 0 && mWritten != mPlan.length) || mWritten > mPlan.length ||
        (mNext == mPlan.order.size() && mWritten != mPlan.length)) {
        return fail("its bytes came out other than planned");
    }
    return true;
}
