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
    // The audio groups, in the presentation's order (AAC first): what a player chooses among,
    // each rendition a media playlist of its own; per group its peak bitrates and codecs.
    struct Group {
        std::string id;
        Bitrate peak;
        std::string codecs;
        const ZOVRendition* first = nullptr;
        const ZOVRendition* chosen = nullptr;
    };
    std::vector<Group> groups;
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
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const Group& g) { return g.id == audio->groupId; });
        if (group == groups.end()) {
            groups.push_back(Group{audio->groupId, Bitrate(), std::string(), audio, nullptr});
            group = groups.end() - 1;
        }
        const Bitrate bitrate = bitrateOf(*audio);
        group->peak.peak = std::max(group->peak.peak, bitrate.peak);
        group->peak.average = std::max(group->peak.average, bitrate.average);
        if (group->codecs.empty()) {
            group->codecs = audio->codecs;
        }
        if (audio->isDefault && group->chosen == nullptr) {
            group->chosen = audio;
        }
    }
    if (video == nullptr && groups.empty()) {
        return text;
    }
    const Bitrate own = video != nullptr ? bitrateOf(*video) : Bitrate();
    // One variant per audio group (the picture with that group's sound), or the picture
    // alone.
    const auto variant = [&](const Group* group) {
        std::string codecs = video != nullptr ? video->codecs : std::string();
        const Bitrate sound = group != nullptr ? group->peak : Bitrate();
        if (group != nullptr && !group->codecs.empty()) {
            codecs += (codecs.empty() ? "" : ",") + group->codecs;
        }
        text += "#EXT-X-STREAM-INF:BANDWIDTH=" +
                std::to_string(std::max<uint64_t>(own.peak + sound.peak, 1)) +
                ",AVERAGE-BANDWIDTH=" +
                std::to_string(std::max<uint64_t>(own.average + sound.average, 1));
        if (!codecs.empty()) {
            text += ",CODECS=" + quoted(codecs);
        }
        if (video != nullptr && video->width != 0 && video->height != 0) {
            text += ",RESOLUTION=" + std::to_string(video->width) + "x" +
                    std::to_string(video->height);
        }
        if (video != nullptr && video->frameRate > 0) {
            char rate[32];
            std::snprintf(rate, sizeof(rate), "%.3f", video->frameRate);
            text += std::string(",FRAME-RATE=") + rate;
        }
        if (group != nullptr) {
            text += ",AUDIO=" + quoted(group->id);
        }
        // Without a picture, the variant's own playlist is the group's default sound.
        const ZOVRendition& main = video != nullptr  ? *video
                                   : group->chosen != nullptr ? *group->chosen
                                                              : *group->first;
        text += "\n" + uriOf(main) + "\n";
    };
    if (groups.empty()) {
        variant(nullptr);
    }
    for (const Group& group : groups) {
        variant(&group);
    }
    return text;
}
