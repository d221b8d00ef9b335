#pragma once
// The host program's command line, and the environment variables and the settings file that
// stand in for its options: what the program hands its server. Any thread may call these.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zovapp {

// The server's settings from the command line, the environment and the settings file.
struct ServerOptions {
    std::vector<std::string> shares;        // folders to share; empty: the server's defaults
    std::vector<std::string> allowedHosts;  // host names answered besides the machine's own
    std::optional<long long> cacheMaxAge;   // seconds caches may keep replies; none: default
};

struct CommandLine {
    ServerOptions server;
    bool help = false;
    std::string error;        // what was not understood; empty when all was
    bool usageError = false;  // the error lies in the arguments, where the usage helps
};

// Folders to share, separated by ":" (as in PATH).
inline constexpr const char* kSharesVariable = "ZOV_SHARES";
// Host names to answer to, separated by "," or spaces.
inline constexpr const char* kAllowHostsVariable = "ZOV_ALLOW_HOSTS";
// How long caches may keep playlists and segments, in seconds.
inline constexpr const char* kCacheMaxAgeVariable = "ZOV_CACHE_MAX_AGE";

// Looks up an environment variable: its value, or null when it is not set.
using Environment = std::function<const char*(const char*)>;

// Options: --share DIR and --allow-host NAME (each repeatable), --cache-max-age SECONDS,
// --settings FILE (each also as --name=value), --help. Each setting comes from the first
// source that gives it: the command line, then its variable when that is set and not empty,
// then the settings file (see SettingsFile.h), else the server's default. A host name is
// letters, digits, "-", "." and "_" only (no port); a cache lifetime is whole seconds from 0
// to a year. A value that breaks these rules, or a settings file that cannot be read or
// parsed, is an error, whichever source gave it.
[[nodiscard]] CommandLine parseCommandLine(int argc, const char* const* argv,
                                           const Environment& environment);

// The usage text, ending in a line feed.
[[nodiscard]] std::string usage();

}  // namespace zovapp
