#include "core/fmp4/Fragment.h"

#include <cstdint>
#include <set>

#include "core/fmp4/BoxWriter.h"

namespace fmp4 {

namespace {

// sample_flags (ISO/IEC 14496-12 8.8.3.1): reserved(4) is_leading(2) sample_depends_on(2)
// sample_is_depended_on(2) sample_has_redundancy(2) sample_padding_value(3)
// sample_is_non_sync_sample(1) sample_degradation_priority(16).
constexpr uint32_t kSyncFlags = 0x02000000;     // depends on no other sample
constexpr uint32_t kNonSyncFlags = 0x01010000;  // depends on others, not a sync sample

// tfhd flags (8.8.7.1).
constexpr uint32_t kDefaultDurationPresent = 0x000008;
constexpr uint32_t kDefaultSizePresent = 0x000010;
constexpr uint32_t kDefaultFlagsPresent = 0x000020;
constexpr uint32_t kDefaultBaseIsMoof = 0x020000;
// trun flags (8.8.8.1).
constexpr uint32_t kDataOffsetPresent = 0x000001;
constexpr uint32_t kFirstSampleFlagsPresent = 0x000004;
constexpr uint32_t kDurationPresent = 0x000100;
constexpr uint32_t kSizePresent = 0x000200;
constexpr uint32_t kFlagsPresent = 0x000400;
constexpr uint32_t kCompositionOffsetPresent = 0x000800;

constexpr uint64_t kBoxHeader = 8;
constexpr uint64_t kFullBoxHeader = 12;
constexpr uint64_t kMfhdSize = kFullBoxHeader + 4;
constexpr uint64_t kTfdtSize = kFullBoxHeader + 8;  // version 1: a 64-bit decode time
constexpr uint64_t kLargestBox = UINT32_MAX;
constexpr uint64_t kLargestDataOffset = INT32_MAX;

uint32_t sampleFlags(const FragmentSample& sample) {
    return sample.sync ? kSyncFlags : kNonSyncFlags;
}

// How one run is written: what its tfhd sets as defaults and what its trun gives per sample.
// A field that every sample shares goes into the tfhd once; flags shared by all but the first
// sample (a key frame, then frames that depend on it) become the default with the first
// sample's flags in the trun.
struct RunPlan {
    const TrackRun* run = nullptr;
    uint32_t tfhdFlags = kDefaultBaseIsMoof;
    uint32_t defaultDuration = 0;
    uint32_t defaultSize = 0;
    uint32_t defaultFlags = 0;
    uint32_t trunFlags = kDataOffsetPresent;
    uint32_t firstSampleFlags = 0;
    uint64_t tfhdSize = 0;
    uint64_t trunSize = 0;
    uint64_t trafSize = 0;
    uint64_t dataSize = 0;
    uint64_t dataOffset = 0;  // from the start of the moof
};

RunPlan planRun(const TrackRun& run) {
    RunPlan plan;
    plan.run = &run;
    const std::vector<FragmentSample>& samples = run.samples;
    const FragmentSample& first = samples.front();
    bool sameDuration = true, sameSize = true, sameFlags = true, sameLaterFlags = true;
    bool anyOffset = false;
    for (size_t i = 0; i < samples.size(); ++i) {
        const FragmentSample& sample = samples[i];
        sameDuration = sameDuration && sample.duration == first.duration;
        sameSize = sameSize && sample.size == first.size;
        sameFlags = sameFlags && sampleFlags(sample) == sampleFlags(first);
        sameLaterFlags =
            sameLaterFlags && (i < 2 || sampleFlags(sample) == sampleFlags(samples[1]));
        anyOffset = anyOffset || sample.compositionOffset != 0;
        plan.dataSize += sample.size;
    }
    uint64_t defaults = 0;
    if (sameDuration) {
        plan.tfhdFlags |= kDefaultDurationPresent;
        plan.defaultDuration = first.duration;
        ++defaults;
    } else {
        plan.trunFlags |= kDurationPresent;
    }
    if (sameSize) {
        plan.tfhdFlags |= kDefaultSizePresent;
        plan.defaultSize = first.size;
        ++defaults;
    } else {
        plan.trunFlags |= kSizePresent;
    }
    if (sameFlags || sameLaterFlags) {
        plan.tfhdFlags |= kDefaultFlagsPresent;
        plan.defaultFlags = sampleFlags(samples.size() > 1 ? samples[1] : first);
        ++defaults;
        if (!sameFlags) {
            plan.trunFlags |= kFirstSampleFlagsPresent;
            plan.firstSampleFlags = sampleFlags(first);
        }
    } else {
        plan.trunFlags |= kFlagsPresent;
    }
    if (anyOffset) {
        plan.trunFlags |= kCompositionOffsetPresent;
    }
    uint64_t perSample = 0;
    for (uint32_t field :
         {kDurationPresent, kSizePresent, kFlagsPresent, kCompositionOffsetPresent}) {
        perSample += (plan.trunFlags & field) ? 4 : 0;
    }
    plan.tfhdSize = kFullBoxHeader + 4 + 4 * defaults;
    plan.trunSize = kFullBoxHeader + 4 + 4 + ((plan.trunFlags & kFirstSampleFlagsPresent) ? 4 : 0) +
                    perSample * samples.size();
    plan.trafSize = kBoxHeader + plan.tfhdSize + kTfdtSize + plan.trunSize;
    return plan;
}

struct FragmentPlan {
    std::vector<RunPlan> runs;  // the runs with samples, in the order given
    uint64_t moofSize = 0;
    uint64_t mdatHeaderSize = 0;
    uint64_t dataSize = 0;
};

Fmp4Result planFragment(const std::vector<TrackRun>& runs, FragmentPlan& plan) {
    std::set<uint32_t> ids;
    plan.moofSize = kBoxHeader + kMfhdSize;
    for (const TrackRun& run : runs) {
        if (run.trackId == 0 || !ids.insert(run.trackId).second) {
            return Fmp4Result::InvalidArgument;
        }
        if (run.samples.empty()) {
            continue;
        }
        if (run.samples.size() > UINT32_MAX) {
            return Fmp4Result::TooLarge;
        }
        plan.runs.push_back(planRun(run));
        plan.moofSize += plan.runs.back().trafSize;
        plan.dataSize += plan.runs.back().dataSize;
    }
    if (plan.runs.empty()) {
        return Fmp4Result::InvalidArgument;
    }
    if (plan.moofSize > kLargestBox) {
        return Fmp4Result::TooLarge;
    }
    // mdat (8.1.1): a 32-bit size, or size 1 and a 64-bit largesize after the type.
    plan.mdatHeaderSize = plan.dataSize + kBoxHeader > kLargestBox ? 2 * kBoxHeader : kBoxHeader;
    uint64_t offset = plan.moofSize + plan.mdatHeaderSize;
    for (RunPlan& run : plan.runs) {
        if (offset > kLargestDataOffset) {
            return Fmp4Result::TooLarge;
        }
        run.dataOffset = offset;
        offset += run.dataSize;
    }
    return Fmp4Result::Ok;
}

// traf: tfhd (default-base-is-moof, so data offsets count from the moof's first byte; the
// defaults of the plan), tfdt version 1, trun version 1 (signed composition offsets):
//   tfhd: track_ID(32), [default_sample_duration(32)], [default_sample_size(32)],
//         [default_sample_flags(32)]
//   tfdt: baseMediaDecodeTime(64)
//   trun: sample_count(32), data_offset(32, signed), [first_sample_flags(32)], then per
//         sample [duration(32)] [size(32)] [flags(32)] [composition_time_offset(32, signed)]
void writeTrackFragment(BoxWriter& writer, const RunPlan& plan) {
    const TrackRun& run = *plan.run;
    const size_t traf = writer.begin(fourCC("traf"));
    const size_t tfhd = writer.beginFull(fourCC("tfhd"), 0, plan.tfhdFlags);
    writer.u32(run.trackId);
    if (plan.tfhdFlags & kDefaultDurationPresent) {
        writer.u32(plan.defaultDuration);
    }
    if (plan.tfhdFlags & kDefaultSizePresent) {
        writer.u32(plan.defaultSize);
    }
    if (plan.tfhdFlags & kDefaultFlagsPresent) {
        writer.u32(plan.defaultFlags);
    }
    writer.end(tfhd);
    const size_t tfdt = writer.beginFull(fourCC("tfdt"), 1, 0);
    writer.u64(run.baseMediaDecodeTime);
    writer.end(tfdt);
    const size_t trun = writer.beginFull(fourCC("trun"), 1, plan.trunFlags);
    writer.u32(static_cast<uint32_t>(run.samples.size()));
    writer.i32(static_cast<int32_t>(plan.dataOffset));
    if (plan.trunFlags & kFirstSampleFlagsPresent) {
        writer.u32(plan.firstSampleFlags);
    }
    for (const FragmentSample& sample : run.samples) {
        if (plan.trunFlags & kDurationPresent) {
            writer.u32(sample.duration);
        }
        if (plan.trunFlags & kSizePresent) {
            writer.u32(sample.size);
        }
        if (plan.trunFlags & kFlagsPresent) {
            writer.u32(sampleFlags(sample));
        }
        if (plan.trunFlags & kCompositionOffsetPresent) {
            writer.i32(sample.compositionOffset);
        }
    }
    writer.end(trun);
    writer.end(traf);
}

}  // namespace

Fmp4Result measureFragment(const std::vector<TrackRun>& runs, FragmentLayout& layout) {
    FragmentPlan plan;
    const Fmp4Result result = planFragment(runs, plan);
    if (result != Fmp4Result::Ok) {
        return result;
    }
    layout.headerSize = plan.moofSize + plan.mdatHeaderSize;
    layout.dataSize = plan.dataSize;
    return Fmp4Result::Ok;
}

Fmp4Result writeFragmentHeader(uint32_t sequenceNumber, const std::vector<TrackRun>& runs,
                               std::vector<uint8_t>& out) {
    FragmentPlan plan;
    const Fmp4Result result = planFragment(runs, plan);
    if (result != Fmp4Result::Ok) {
        return result;
    }
    out.reserve(out.size() + plan.moofSize + plan.mdatHeaderSize);
    BoxWriter writer(out);
    const size_t moof = writer.begin(fourCC("moof"));
    const size_t mfhd = writer.beginFull(fourCC("mfhd"), 0, 0);
    writer.u32(sequenceNumber);
    writer.end(mfhd);
    for (const RunPlan& run : plan.runs) {
        writeTrackFragment(writer, run);
    }
    writer.end(moof);
    if (plan.mdatHeaderSize == kBoxHeader) {
        writer.u32(static_cast<uint32_t>(plan.dataSize + kBoxHeader));
        writer.u32(fourCC("mdat"));
    } else {
        writer.u32(1);
        writer.u32(fourCC("mdat"));
        writer.u64(plan.dataSize + 2 * kBoxHeader);
    }
    return Fmp4Result::Ok;
}

}  // namespace fmp4
