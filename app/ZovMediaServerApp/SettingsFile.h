#pragma once
// The host program's settings file, and the settings each source of them (command line,
// environment, file) gives. A service reads its settings from such a file (the package installs
// one under /etc). Any thread may call these; nothing is kept between calls.

#include <optional>
#include <string>
#include <vector>

namespace zovapp {

// What one source says; a setting it does not name stays unset, so that the next source in
// line (command line, then environment, then file) decides.
struct GivenSettings {
    std::optional<std::vector<std::string>> shares;        // folders to share
    std::optional<std::vector<std::string>> allowedHosts;  // extra host names to answer to
    std::optional<long long> cacheMaxAge;                  // seconds caches may keep replies
};

// Adds `value` to a repeatable setting, which is given from then on.
inline void addTo(std::optional<std::vector<std::string>>& setting, const std::string& value) {
    if (!setting) {
        setting.emplace();
    }
    setting->push_back(value);
}

// A settings file is read whole; a larger one is refused.
inline constexpr size_t kMaxSettingsFileBytes = 64 * 1024;

// A cache lifetime: whole decimal seconds from 0 to a year, nothing else (no sign, no space,
// no unit). None when `text` is not one.
[[nodiscard]] std::optional<long long> parseCacheMaxAge(const std::string& text);

// Parses the lines of a settings file named `fileName` (used in messages only) into `settings`:
//   share = /srv/films        an absolute folder to share; repeat the line for several
//   allow-host = nas.lan      a host name to answer to; repeat the line for several
//   cache-max-age = 60        seconds, at most once
// Blank lines and lines starting with "#" are skipped; spaces around the name and the value
// are dropped, and a value keeps the spaces inside it. On the first line that is none of
// these, returns false with `error` as "<fileName>:<line>: <what is wrong>".
[[nodiscard]] bool parseSettings(const std::string& text, const std::string& fileName,
                                 GivenSettings& settings, std::string& error);

// Reads the file at `path` (a regular file of at most kMaxSettingsFileBytes) and parses it.
[[nodiscard]] bool readSettingsFile(const std::string& path, GivenSettings& settings,
                                    std::string& error);

}  // namespace zovapp
