#include "mediaserver/server/tests/WebPageFolder.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "mediaserver/vod/tests/HlsTestSupport.h"

namespace webtest {

namespace fs = std::filesystem;

namespace {

std::string fromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

WebPageFolder::WebPageFolder() {
    const std::string name = "zov-web-test-" + std::to_string(getpid());
    std::string home = fromEnvironment("HOME", "");
    while (home.size() > 1 && home.back() == '/') {
        home.pop_back();
    }
    for (const std::string& base : {home, std::string("/home"), std::string("/media")}) {
        const bool belowRoot = base == "/home" || base == "/media" ||
                               base.rfind("/home/", 0) == 0 || base.rfind("/media/", 0) == 0;
        std::error_code error;
        if (belowRoot && fs::create_directory(fs::path(base) / name, error)) {
            mPath = fs::path(base) / name;
            break;
        }
    }
    if (mPath.empty()) {
        return;
    }
    for (const char* sub : {"Formats", "Sub 1", "sub 2", "sub 10", "many"}) {
        fs::create_directory(mPath / sub);
    }
    // A folder of 10,000 files: the list must stay quick (empty files are listed too).
    for (int i = 1; i <= 10000; ++i) {
        std::ofstream(mPath / "many" / ("file " + std::to_string(i) + ".mp4"));
    }
    // The remote walk plays the third file of "Sub 1"; "sub 2" holds one long name.
    fs::copy_file(hlstest::fixture("short.mp4"), mPath / "Sub 1" / "Clip 1.mp4");
    fs::copy_file(hlstest::fixture("short.mp4"), mPath / "Sub 1" / "Clip 2.mp4");
    fs::copy_file(hlstest::fixture("long.mp4"), mPath / "Sub 1" / "Clip 3.mp4");
    std::string longName;
    while (longName.size() < 200) {
        longName += "A rather long film name, ";
    }
    fs::copy_file(hlstest::fixture("short.mp4"), mPath / "sub 2" / (longName + ".mp4"));
    const struct {
        const char* fixture;
        const char* name;
    } files[] = {
        {"long.mp4", "long.mp4"},
        {"random.mp4", "broken.mp4"},
        {"short.mp4", "<img src=x onerror=alert(1)>.mp4"},
        {"short.mp4", "episode 2.mp4"},
        {"short.mp4", "Episode 10.mp4"},
    };
    for (const auto& file : files) {
        fs::copy_file(hlstest::fixture(file.fixture), mPath / file.name);
    }
    // The files people own beside H.264 in .mp4: other containers of the family (one with its
    // extension in capitals), codecs this browser decodes or not, sound no rendition carries,
    // a phone's upright clip, a time-code track.
    const struct {
        const char* fixture;
        const char* name;
    } formats[] = {
        {"fmt_av1.mp4", "AV1.mp4"},         {"vp9_long.mp4", "VP9.mp4"},
        {"hevc.mp4", "HEVC.mp4"},           {"fmt_iphone_hevc.mov", "Phone HEVC.MOV"},
        {"portrait.mp4", "Portrait.mp4"},   {"fmt_h264_aac.m4v", "Clip.m4v"},
        {"fmt_h264_aac.mov", "Camera.mov"}, {"fmt_aac.m4a", "Song.m4a"},
        {"fmt_ac3.mp4", "AC-3.mp4"},        {"fmt_timecode.mov", "Timecode.mov"},
    };
    for (const auto& file : formats) {
        fs::copy_file(hlstest::fixture(file.fixture), mPath / "Formats" / file.name);
    }
}

WebPageFolder::~WebPageFolder() {
    if (!mPath.empty()) {
        std::error_code error;
        fs::remove_all(mPath, error);
    }
}

zovtest::CommandResult runWebPageScenario(const std::string& scenario, const std::string& serverURL,
                                          const WebPageFolder& folder) {
    const std::string script =
        fromEnvironment("ZOV_SOURCE_DIR", ".") + "/mediaserver/server/tests/players/web-page.mjs";
    const std::string output = fromEnvironment("ZOV_BINARY_DIR", ".") + "/web-page";
    return zovtest::runCommand("timeout 240 node '" + script + "' " + scenario + " '" + serverURL +
                               "' '" + folder.path().string() + "' '" + output + "' 2>&1");
}

}  // namespace webtest
