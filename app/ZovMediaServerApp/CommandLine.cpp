#include "app/ZovMediaServerApp/CommandLine.h"

#include <algorithm>
#include <cctype>

#include "app/ZovMediaServerApp/SettingsFile.h"

namespace zovapp {

namespace {

// The pieces of `text` between any of `separators`, empty pieces left out.
std::vector<std::string> split(const std::string& text, const char* separators) {
    std::vector<std::string> pieces;
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = text.find_first_not_of(separators, at);
        if (start == std::string::npos) {
            break;
        }
        const size_t end = std::min(text.find_first_of(separators, start), text.size());
        pieces.push_back(text.substr(start, end - start));
        at = end;
    }
    return pieces;
}

bool isHostName(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '.' || c == '_';
    });
}

// The value of option `name` at argv[i]: "--name=value", or "--name" followed by the value
// (then i moves past it). False when argv[i] is not this option.
bool optionValue(const std::string& name, int argc, const char* const* argv, int& i,
                 std::string& value, std::string& error) {
    const std::string word = argv[i];
    if (word.rfind(name + "=", 0) == 0) {
        value = word.substr(name.size() + 1);
    } else if (word == name) {
        if (i + 1 >= argc) {
            error = name + " needs a value";
            return true;
        }
        value = argv[++i];
    } else {
        return false;
    }
    if (value.empty()) {
        error = name + " needs a value";
    }
    return true;
}

std::string notAHostName(const std::string& name) {
    return "not a host name (letters, digits, \"-\", \".\" and \"_\", no port): " + name;
}

std::string notACacheMaxAge(const std::string& source, const std::string& value) {
    return source + " is not a number of seconds from 0 to a year: " + value;
}

// The first source in line that gives a setting.
template <typename T>
std::optional<T> firstGiven(const std::optional<T>& first, const std::optional<T>& second,
                            const std::optional<T>& third) {
    return first ? first : (second ? second : third);
}

// The settings the environment gives: a variable that is set and has a value. A cache
// lifetime that is not one leaves `error` saying so.
GivenSettings environmentSettings(const Environment& environment, std::string& error) {
    GivenSettings given;
    const auto pieces = [&environment](const char* name, const char* separators) {
        const char* value = environment(name);
        std::optional<std::vector<std::string>> list;
        for (const std::string& piece : split(value != nullptr ? value : "", separators)) {
            addTo(list, piece);
        }
        return list;
    };
    given.shares = pieces(kSharesVariable, ":");
    given.allowedHosts = pieces(kAllowHostsVariable, ", \t");
    const char* maxAge = environment(kCacheMaxAgeVariable);
    if (maxAge != nullptr && *maxAge != '\0') {
        given.cacheMaxAge = parseCacheMaxAge(maxAge);
        if (!given.cacheMaxAge) {
            error = notACacheMaxAge(kCacheMaxAgeVariable, maxAge);
        }
    }
    return given;
}

// Reads the options of argv into `given`; "--settings" names the file in `settingsPath`.
void readOptions(int argc, const char* const* argv, GivenSettings& given, std::string& settingsPath,
                 CommandLine& line) {
    for (int i = 1; i < argc && line.error.empty(); ++i) {
        std::string value;
        if (optionValue("--share", argc, argv, i, value, line.error)) {
            addTo(given.shares, value);
        } else if (optionValue("--allow-host", argc, argv, i, value, line.error)) {
            addTo(given.allowedHosts, value);
            if (line.error.empty() && !isHostName(value)) {
                line.error = notAHostName(value);
            }
        } else if (optionValue("--cache-max-age", argc, argv, i, value, line.error)) {
            given.cacheMaxAge = parseCacheMaxAge(value);
            if (!given.cacheMaxAge && line.error.empty()) {
                line.error = notACacheMaxAge("--cache-max-age", value);
            }
        } else if (optionValue("--settings", argc, argv, i, value, line.error)) {
            settingsPath = value;
        } else if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            line.help = true;
        } else {
            line.error = std::string("unknown argument: ") + argv[i];
        }
    }
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv, const Environment& environment) {
    CommandLine line;
    GivenSettings fromLine;
    std::string settingsPath;
    readOptions(argc, argv, fromLine, settingsPath, line);
    line.usageError = !line.error.empty();
    if (line.help || line.usageError) {
        return line;
    }
    std::string environmentError;
    const GivenSettings fromEnvironment = environmentSettings(environment, environmentError);
    if (!fromLine.cacheMaxAge && !environmentError.empty()) {
        line.error = environmentError;
        return line;
    }
    GivenSettings fromFile;
    if (!settingsPath.empty() && !readSettingsFile(settingsPath, fromFile, line.error)) {
        return line;
    }
    line.server.shares = firstGiven(fromLine.shares, fromEnvironment.shares, fromFile.shares)
                             .value_or(std::vector<std::string>{});
    line.server.allowedHosts =
        firstGiven(fromLine.allowedHosts, fromEnvironment.allowedHosts, fromFile.allowedHosts)
            .value_or(std::vector<std::string>{});
    line.server.cacheMaxAge =
        firstGiven(fromLine.cacheMaxAge, fromEnvironment.cacheMaxAge, fromFile.cacheMaxAge);
    for (const std::string& name : line.server.allowedHosts) {
        if (line.error.empty() && !isHostName(name)) {
            line.error = notAHostName(name);
        }
    }
    return line;
}

std::string usage() {
    return "usage: ZovMediaServerApp [--share DIR]... [--allow-host NAME]...\n"
           "                         [--cache-max-age SECONDS] [--settings FILE]\n"
           "  --share DIR              share this folder (repeatable; replaces the default\n"
           "                           /home and /media, and $ZOV_SHARES, folders separated\n"
           "                           by \":\")\n"
           "  --allow-host NAME        also answer requests addressed to NAME (repeatable;\n"
           "                           replaces $ZOV_ALLOW_HOSTS, names separated by \",\");\n"
           "                           addresses, localhost and this machine's own names are\n"
           "                           always answered\n"
           "  --cache-max-age SECONDS  how long caches may keep playlists and segments (0 to a\n"
           "                           year; replaces $ZOV_CACHE_MAX_AGE; default 60)\n"
           "  --settings FILE          read the settings the options and variables above do\n"
           "                           not give from FILE, lines \"share = DIR\",\n"
           "                           \"allow-host = NAME\" (each repeatable) and\n"
           "                           \"cache-max-age = SECONDS\"\n";
}

}  // namespace zovapp
