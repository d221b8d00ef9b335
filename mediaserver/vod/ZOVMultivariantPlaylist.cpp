#include "mediaserver/vod/ZOVMultivariantPlaylist.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A quoted-string attribute value: RFC 8216 4.2 allows neither a double quote nor a line end.
std::string quoted(const std::string& value) {
    std::string text = "\"";
    for (char c : value) {
        if (c != '"' && c != '\n' && c != '\r') {
            text += c;
        }
    }
    return text + "\"";
}

std::string uriOf(const ZOVRendition& rendition) {
    return rendition.id + "/playlist.m3u8";
}

}  // namespace

std::string ZOVMultivariantPlaylist::write(const ZOVPresentation& presentation,
                                           const std::map<std::string, Bitrate>& bitrates) {
    const auto bitrateOf = [&bitrates](const ZOVRendition& rendition) {
        const auto found = bitrates.find(rendition.id);
        return found == bitrates.end() ? Bitrate() : found->second;
    };
    const ZOVRendition* video = nullptr;
    std::vector<const ZOVRendition*> audios;
    for (const ZOVRendition& rendition : presentation.renditions()) {
        if (rendition.kind == ZOVRendition::Kind::Video) {
            video = &rendition;
        } else {
            audios.push_back(&rendition);
        }
    }
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-INDEPENDENT-SEGMENTS\n";
    // The audio group: what a player chooses among, each a media playlist of its own.
    Bitrate audioPeak;
    std::string audioCodecs;
    for (const ZOVRendition* audio : audios) {
        text += "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=" + quoted(audio->groupId) +
                ",NAME=" + quoted(audio->name);
        if (!audio->language.empty()) {
            text += ",LANGUAGE=" + quoted(audio->language);
        }
        text += std::string(",DEFAULT=") + (audio->isDefault ? "YES" : "NO") + ",AUTOSELECT=YES";
        if (audio->channels != 0) {
            text += ",CHANNELS=" + quoted(std::to_string(audio->channels));
        }
        text += ",URI=" + quoted(uriOf(*audio)) + "\n";
        const Bitrate bitrate = bitrateOf(*audio);
        audioPeak.peak = std::max(audioPeak.peak, bitrate.peak);
        audioPeak.average = std::max(audioPeak.average, bitrate.average);
        if (audioCodecs.empty()) {
            audioCodecs = audio->codecs;
        }
    }
    const ZOVRendition* variant = video != nullptr ? video : audios.empty() ? nullptr : audios[0];
    if (variant == nullptr) {
        return text;
    }
    for (const ZOVRendition* audio : audios) {
        if (audio->isDefault && video == nullptr) {
            variant = audio;
        }
    }
    const Bitrate own = video != nullptr ? bitrateOf(*video) : Bitrate();
    std::string codecs = video != nullptr ? video->codecs : std::string();
    if (!audioCodecs.empty()) {
        codecs += (codecs.empty() ? "" : ",") + audioCodecs;
    }
    text += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(std::max<uint64_t>(own.peak + audioPeak.peak, 1)) +
            ",AVERAGE-BANDWIDTH=" +
            std::to_string(std::max<uint64_t>(own.average + audioPeak.average, 1));
    if (!codecs.empty()) {
        text += ",CODECS=" + quoted(codecs);
    }
    if (video != nullptr && video->width != 0 && video->height != 0) {
        text += ",RESOLUTION=" + std::to_string(video->width) + "x" + std::to_string(video->height);
    }
    if (video != nullptr && video->frameRate > 0) {
        char rate[32];
        std::snprintf(rate, sizeof(rate), "%.3f", video->frameRate);
        text += std::string(",FRAME-RATE=") + rate;
    }
    if (!audios.empty()) {
        text += ",AUDIO=" + quoted(audios[0]->groupId);
    }
    text += "\n" + uriOf(*variant) + "\n";
    return text;
}
