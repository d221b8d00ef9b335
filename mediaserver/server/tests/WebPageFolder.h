#pragma once
// The folder that the web page scenarios (tests/players/web-page.mjs) browse and play from,
// made below one of the server's roots, and the run of one scenario in headless Chromium
// against a server's address. The folder is removed with the object; one thread at a time.

#include <filesystem>
#include <string>

#include "core/foundation/tests/runcommand.h"

namespace webtest {

// Below the user's home when that lies in /home (writable without privileges), otherwise
// directly in /home or /media: "Formats" (AV1, VP9, HEVC, a portrait clip, .m4v, .mov, .m4a,
// AC-3 sound, a time-code track), "Sub 1" (three clips), "sub 2" (a file with a 200-character
// name), "sub 10", "many" (10,000 empty .mp4 files), long.mp4, broken.mp4 (not an MP4),
// "episode 2.mp4", "Episode 10.mp4" and a short file named like markup.
class WebPageFolder {
public:
    WebPageFolder();
    ~WebPageFolder();
    WebPageFolder(const WebPageFolder&) = delete;
    WebPageFolder& operator=(const WebPageFolder&) = delete;

    // Empty when no folder could be made below the roots.
    const std::filesystem::path& path() const { return mPath; }

private:
    std::filesystem::path mPath;
};

// Runs web-page.mjs with the scenario against the server at serverURL ("http://host:port")
// and the folder; saves its screenshots under <build>/web-page/. Bounded to four minutes.
zovtest::CommandResult runWebPageScenario(const std::string& scenario, const std::string& serverURL,
                                          const WebPageFolder& folder);

}  // namespace webtest
