#pragma once
// The host program's command line, and the environment settings that stand in for its
// options: what the program hands its server. Any thread may call these.

#include <functional>
#include <string>
#include <vector>

namespace zovapp {

// The server's settings from the command line and the environment.
struct ServerOptions {
    std::vector<std::string> shares;        // folders to share; empty: the server's defaults
    std::vector<std::string> allowedHosts;  // host names answered besides the machine's own
};

struct CommandLine {
    ServerOptions server;
    bool help = false;
    std::string error;  // what was not understood; empty when all was
};

// Folders to share, separated by ":" (as in PATH).
inline constexpr const char* kSharesVariable = "ZOV_SHARES";
// Host names to answer to, separated by "," or spaces.
inline constexpr const char* kAllowHostsVariable = "ZOV_ALLOW_HOSTS";

// Looks up an environment variable: its value, or null when it is not set.
using Environment = std::function<const char*(const char*)>;

// Options: --share DIR and --allow-host NAME (each repeatable, also as --share=DIR), --help.
// An option given on the command line replaces its variable; a variable that is set and not
// empty replaces the default. A host name is letters, digits, "-", "." and "_" only (no port).
[[nodiscard]] CommandLine parseCommandLine(int argc, const char* const* argv,
                                           const Environment& environment);

// The usage text, ending in a line feed.
[[nodiscard]] std::string usage();

}  // namespace zovapp
