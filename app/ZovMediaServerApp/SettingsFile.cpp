// The settings file's lines, and the cache lifetime's syntax shared by every source.
#include "app/ZovMediaServerApp/SettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zovapp {

namespace {

constexpr const char* kBlanks = " \t\r";

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Applies one "name = value" line; false with `what` saying why it cannot be applied.
bool applySetting(const std::string& name, const std::string& value, GivenSettings& settings,
                  std::string& what) {
    if (value.empty()) {
        what = "\"" + name + "\" needs a value";
        return false;
    }
    if (name == "share") {
        if (value[0] != '/') {
            what = "a shared folder must be an absolute path: " + value;
            return false;
        }
        addTo(settings.shares, value);
        return true;
    }
    if (name == "allow-host") {
        addTo(settings.allowedHosts, value);
        return true;
    }
    if (name == "cache-max-age") {
        const std::optional<long long> seconds = parseCacheMaxAge(value);
        if (settings.cacheMaxAge) {
            what = "cache-max-age is given twice";
        } else if (!seconds) {
            what = "cache-max-age is not a number of seconds from 0 to a year: " + value;
        } else {
            settings.cacheMaxAge = seconds;
            return true;
        }
        return false;
    }
    what = "unknown setting \"" + name + "\" (share, allow-host or cache-max-age)";
    return false;
}

}  // namespace

std::optional<long long> parseCacheMaxAge(const std::string& text) {
    const long long kYear = 365LL * 24 * 3600;
    if (text.empty()) {
        return std::nullopt;
    }
    long long seconds = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || seconds > kYear) {
            return std::nullopt;
        }
        seconds = seconds * 10 + (c - '0');
    }
    if (seconds > kYear) {
        return std::nullopt;
    }
    return seconds;
}

bool parseSettings(const std::string& text, const std::string& fileName, GivenSettings& settings,
                   std::string& error) {
    // Repeatable settings collect their lines here, so that a file replaces what an earlier
    // source would have given rather than adding to it.
    GivenSettings found;
    size_t number = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = trimmed(text.substr(at, end - at));
        at = end + 1;
        ++number;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const size_t equals = line.find('=');
        std::string what;
        if (equals == std::string::npos) {
            what = "not a setting (name = value): " + line;
        } else if (applySetting(trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)),
                                found, what)) {
            continue;
        }
        error = fileName + ":" + std::to_string(number) + ": " + what;
        return false;
    }
    if (found.shares) {
        settings.shares = found.shares;
    }
    if (found.allowedHosts) {
        settings.allowedHosts = found.allowedHosts;
    }
    if (found.cacheMaxAge) {
        settings.cacheMaxAge = found.cacheMaxAge;
    }
    return true;
}

bool readSettingsFile(const std::string& path, GivenSettings& settings, std::string& error) {
    // Non-blocking, so that a pipe at the path cannot hold the program at its start.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = "cannot read the settings file " + path + ": " + std::strerror(errno);
        return false;
    }
    const std::string tooLarge = "the settings file " + path + " is larger than " +
                                 std::to_string(kMaxSettingsFileBytes) + " bytes";
    struct stat status {};
    std::string text;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = "the settings file " + path + " is not a regular file";
    } else if (status.st_size < 0 || static_cast<size_t>(status.st_size) > kMaxSettingsFileBytes) {
        error = tooLarge;
    } else {
        // One byte more than allowed, so that a file that grew since fstat is still refused.
        text.resize(kMaxSettingsFileBytes + 1);
        size_t filled = 0;
        while (filled < text.size()) {
            const ssize_t count = read(fd, &text[filled], text.size() - filled);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                error = "cannot read the settings file " + path + ": " + std::strerror(errno);
                break;
            }
            if (count == 0) {
                break;
            }
            filled += static_cast<size_t>(count);
        }
        text.resize(filled);
        if (error.empty() && filled > kMaxSettingsFileBytes) {
            error = tooLarge;
        }
    }
    close(fd);
    return error.empty() && parseSettings(text, path, settings, error);
}

}  // namespace zovapp
