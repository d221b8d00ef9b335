#pragma once
// The subtitle files beside a film: which names in its folder belong to it, and what their
// names say. Free functions; any thread.
//
// A file belongs to the film Film.mp4 when its name is "Film", then any number of
// dot-separated words, then ".srt" or ".vtt" (any case): Film.srt, Film.en.srt,
// Film.eng.forced.srt, Film.pt-BR.sdh.vtt, Film.English.srt. The words, in any order and
// case, say:
//   a language   an ISO 639 code or English name that findLanguage() knows, alone or with a
//                script and a region ("pt-BR", "pt_br", "zh-Hant-TW", "es-419"): the first one
//                is the file's language, an RFC 5646 tag ("pt-BR", "zh-Hant-TW");
//   forced       only the lines for speech in another language, signs and the like;
//   sdh, cc      subtitles for the deaf and hard of hearing, as is "hi" after a language
//                (alone, "hi" is Hindi);
//   the film's extension (Film.mp4.srt), which is skipped;
//   anything else, a label shown in the name ("Film.commentary.en.srt").
// A name that another film of the folder fits better (Film.Part2.en.srt beside Film.Part2.mp4)
// is that film's. Names are compared as they are (case counts, as on the disk).

#include <string>
#include <string_view>
#include <vector>

#include "core/codec/Codec.h"

namespace subtitles {

struct SidecarFile {
    std::string fileName;                        // as in the folder
    codec::Codec format = codec::Codec::SubRip;  // SubRip (.srt) or WebVTT (.vtt)
    std::string language;                        // RFC 5646 tag; empty when the name gives none
    bool forced = false;
    bool sdh = false;
    // What a person is offered: "English", "Portuguese (BR)", "English (SDH)",
    // "French (Forced)", "Subtitles" without a language, labels after the rest; unique among
    // the files of one film (" 2", " 3" added in name order). UTF-8 without control
    // characters or '"' (a label's are replaced), so a playlist may quote it as it is.
    std::string displayName;
};

// The subtitle files among folderNames (names, not paths) that belong to the film named
// filmName, in name order.
[[nodiscard]] std::vector<SidecarFile> findSidecarFiles(
    std::string_view filmName, const std::vector<std::string>& folderNames);

}  // namespace subtitles
