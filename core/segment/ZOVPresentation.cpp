#include "core/segment/ZOVPresentation.h"

#include <cmath>

#include "core/codec/CodecString.h"
#include "core/codec/Language.h"
#include "core/foundation/mediatype.h"
#include "core/segment/ZOVFmp4Segment.h"
#include "core/segment/ZOVTsFraming.h"

namespace {

using codec::Codec;

const char* typeName(int32_t type) {
    switch (type) {
        case VideoStream:
            return "video";
        case AudioStream:
            return "audio";
        case TextStream:
            return "text";
        default:
            return "data";
    }
}

GPACNotPlayed leftOut(const ZOVTrackFormat& format, std::string reason) {
    GPACNotPlayed entry;
    entry.trackNumber = format.number;
    entry.type = typeName(format.type);
    entry.codec = codec::codecName(format.codec);
    entry.reason = std::move(reason);
    return entry;
}

std::string codecsOf(const ZOVTrackFormat& format) {
    std::string codecs;
    if (!codec::codecString(format.codec, format.sampleEntryType, format.config.data(),
                            format.config.size(), format.hasColour ? &format.colour : nullptr,
                            codecs)) {
        codecs.clear();
    }
    return codecs;
}

// Whether the segment format carries the track, or why not.
bool carried(const ZOVTrackFormat& format, ZOVRendition::Format segmentFormat,
             std::string& whyNot) {
    if (segmentFormat == ZOVRendition::Format::FragmentedMp4) {
        return ZOVFmp4Program::carries(format, whyNot);
    }
    return ZOVTsFraming::of(format, whyNot) != nullptr;
}

double frameRateOf(const ZOVTrackFormat& format) {
    if (format.duration == 0 || format.timeScale == 0 || format.sampleCount == 0) {
        return 0;
    }
    const double rate = static_cast<double>(format.sampleCount) * format.timeScale /
                        static_cast<double>(format.duration);
    return std::round(rate * 1000) / 1000;
}

}  // namespace

const ZOVRendition* ZOVPresentation::rendition(const std::string& id) const {
    for (const ZOVRendition& rendition : mRenditions) {
        if (rendition.id == id) {
            return &rendition;
        }
    }
    return nullptr;
}

std::vector<int> ZOVPresentation::tracks() const {
    std::vector<int> tracks;
    if (mSingle) {
        for (int track : {mAudioTrack, mVideoTrack}) {
            if (track != 0) {
                tracks.push_back(track);
            }
        }
        return tracks;
    }
    for (const ZOVRendition& rendition : mRenditions) {
        tracks.push_back(rendition.track);
    }
    return tracks;
}

ZOVPresentation ZOVPresentation::of(const std::vector<ZOVTrackFormat>& formats) {
    ZOVPresentation presentation;
    std::vector<const ZOVTrackFormat*> videos;
    std::vector<const ZOVTrackFormat*> audios;
    for (const ZOVTrackFormat& format : formats) {
        if (format.type == VideoStream) {
            videos.push_back(&format);
        } else if (format.type == AudioStream) {
            audios.push_back(&format);
        } else if (format.type == TextStream) {
            presentation.mNotPlayed.push_back(
                leftOut(format, std::string("its ") + codec::codecLabel(format.codec) +
                                      " subtitles are not offered"));
        } else {
            presentation.mNotPlayed.push_back(
                leftOut(format, "a data track (time codes or metadata): nothing to play"));
        }
    }

    // One H.264 and one AAC track at most, nothing else of picture or sound: as always.
    const bool plainVideo = videos.size() <= 1 && (videos.empty() || videos[0]->codec == Codec::H264);
    const bool plainAudio = audios.size() <= 1 && (audios.empty() || audios[0]->codec == Codec::AAC);
    if (plainVideo && plainAudio) {
        presentation.mVideoTrack = videos.empty() ? 0 : static_cast<int>(videos[0]->number);
        presentation.mAudioTrack = audios.empty() ? 0 : static_cast<int>(audios[0]->number);
        return presentation;
    }

    presentation.mSingle = false;
    // The picture: the first enabled video track that a segment format carries (else the
    // first that is carried at all); the others are left out.
    const ZOVTrackFormat* video = nullptr;
    ZOVRendition::Format videoFormat = ZOVRendition::Format::TransportStream;
    for (int pass = 0; pass < 2 && video == nullptr; ++pass) {
        for (const ZOVTrackFormat* candidate : videos) {
            if (pass == 0 && !candidate->enabled) {
                continue;
            }
            const ZOVRendition::Format format = candidate->codec == Codec::H264
                                                    ? ZOVRendition::Format::TransportStream
                                                    : ZOVRendition::Format::FragmentedMp4;
            std::string whyNot;
            if (carried(*candidate, format, whyNot)) {
                video = candidate;
                videoFormat = format;
                break;
            }
        }
    }
    for (const ZOVTrackFormat* candidate : videos) {
        if (candidate == video) {
            continue;
        }
        std::string whyNot;
        const ZOVRendition::Format format = candidate->codec == Codec::H264
                                                ? ZOVRendition::Format::TransportStream
                                                : ZOVRendition::Format::FragmentedMp4;
        if (carried(*candidate, format, whyNot)) {
            whyNot = "a second video track: one picture plays";
        } else if (candidate->codec != Codec::H264 && candidate->codec != Codec::HEVC &&
                   candidate->codec != Codec::AV1 && candidate->codec != Codec::VP9) {
            whyNot = std::string("its ") + codec::codecLabel(candidate->codec) +
                     " video is not supported";
        }
        presentation.mNotPlayed.push_back(leftOut(*candidate, whyNot));
    }
    if (video != nullptr) {
        ZOVRendition rendition;
        rendition.kind = ZOVRendition::Kind::Video;
        rendition.format = videoFormat;
        rendition.track = static_cast<int>(video->number);
        rendition.id = "v";
        rendition.codecs = codecsOf(*video);
        rendition.width = video->width;
        rendition.height = video->height;
        rendition.rotation = video->rotation;
        rendition.frameRate = frameRateOf(*video);
        presentation.mVideoTrack = rendition.track;
        presentation.mRenditions.push_back(std::move(rendition));
    }

    // The sound: every AAC track a rendition of its own, in the segment format of the
    // picture (or transport streams without one).
    const ZOVRendition::Format audioFormat =
        video != nullptr ? videoFormat : ZOVRendition::Format::TransportStream;
    std::vector<std::string> names;
    for (const ZOVTrackFormat* audio : audios) {
        std::string whyNot;
        if (audio->codec != Codec::AAC) {
            presentation.mNotPlayed.push_back(leftOut(
                *audio, std::string("its ") + codec::codecLabel(audio->codec) +
                            " audio is not supported"));
            continue;
        }
        if (!carried(*audio, audioFormat, whyNot)) {
            presentation.mNotPlayed.push_back(leftOut(*audio, whyNot));
            continue;
        }
        ZOVRendition rendition;
        rendition.kind = ZOVRendition::Kind::Audio;
        rendition.format = audioFormat;
        rendition.track = static_cast<int>(audio->number);
        rendition.id = "a" + std::to_string(audio->number);
        rendition.codecs = codecsOf(*audio);
        rendition.groupId = "aac";
        rendition.language = audio->languageTag;
        rendition.channels = audio->channels;
        // The language's name, then the track's own name or its number, unique in the group.
        std::string name = audio->languageTag.empty() ? std::string()
                                                      : codec::languageName(audio->languageTag);
        if (name.empty()) {
            name = audio->name.empty() ? "Audio" : audio->name;
        } else if (!audio->name.empty() && audio->name != name) {
            name += " (" + audio->name + ")";
        }
        for (const std::string& taken : names) {
            if (taken == name) {
                name += " " + std::to_string(audio->number);
                break;
            }
        }
        names.push_back(name);
        rendition.name = name;
        if (presentation.mAudioTrack == 0 && audio->enabled) {
            presentation.mAudioTrack = rendition.track;
            rendition.isDefault = true;
        }
        presentation.mRenditions.push_back(std::move(rendition));
    }
    if (presentation.mAudioTrack == 0) {
        for (ZOVRendition& rendition : presentation.mRenditions) {
            if (rendition.kind == ZOVRendition::Kind::Audio) {
                rendition.isDefault = true;
                presentation.mAudioTrack = rendition.track;
                break;
            }
        }
    }
    return presentation;
}
