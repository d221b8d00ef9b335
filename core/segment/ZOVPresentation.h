#pragma once
// ZOVPresentation: what a channel offers of a file, decided once from its tracks' formats
// when the channel opens it: its renditions (which tracks each carries, in which segment
// format, and what a playlist announces of them) and the tracks it leaves out, each with the
// reason a person reads ("its AC-3 sound is not supported").
//
// A file of at most one H.264 track and at most one AAC track, with nothing else to offer,
// is played as it always was: one media playlist of transport-stream segments carrying both
// (single()). Any other file gets a multivariant playlist: the video in a rendition of its
// own (transport stream for H.264; fragmented MP4 for HEVC, AV1 and VP9, which transport
// streams do not carry to HLS players), each audio track a rendition of its own in a group
// the variant names.
//
// A value; any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "core/demux/ZOVGPACMediaInfo.h"
#include "core/demux/ZOVSampleSource.h"

struct ZOVRendition {
    enum class Kind { Video, Audio };
    enum class Format { TransportStream, FragmentedMp4 };

    Kind kind = Kind::Video;
    Format format = Format::TransportStream;
    int track = 0;            // the track its segments carry
    std::string id;           // its folder among the channel's URIs ("v", "a2")
    std::string codecs;       // RFC 6381, empty when none can be named
    // Audio: its group, a name unique in it, its language (RFC 5646), channels, whether a
    // player picks it unless told otherwise.
    std::string groupId;
    std::string name;
    std::string language;
    uint32_t channels = 0;
    bool isDefault = false;
    // Video: the coded size and the turn the picture takes for display.
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t rotation = 0;
    double frameRate = 0;
};

class ZOVPresentation {
public:
    // Decides from every track of a file (ZOVIDemuxer::getTrackFormats).
    static ZOVPresentation of(const std::vector<ZOVTrackFormat>& formats);

    // One media playlist of transport-stream segments, as files of one H.264 and one AAC
    // track have always been played; then audioTrack() and videoTrack() are its tracks.
    bool single() const { return mSingle; }
    // The tracks the segments carry (0: none); in a multivariant presentation the video's
    // key frames still cut every rendition.
    int videoTrack() const { return mVideoTrack; }
    int audioTrack() const { return mAudioTrack; }
    const std::vector<ZOVRendition>& renditions() const { return mRenditions; }
    const ZOVRendition* rendition(const std::string& id) const;
    // Every track the channel reads (to select on the demuxer).
    std::vector<int> tracks() const;
    const std::vector<GPACNotPlayed>& notPlayed() const { return mNotPlayed; }

private:
    bool mSingle = true;
    int mVideoTrack = 0;
    int mAudioTrack = 0;
    std::vector<ZOVRendition> mRenditions;
    std::vector<GPACNotPlayed> mNotPlayed;
};
