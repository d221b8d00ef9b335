#include "app/ZovMediaServerApp/CommandLine.h"

#include <algorithm>
#include <cctype>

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

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv, const Environment& environment) {
    CommandLine line;
    bool sharesGiven = false;
    bool hostsGiven = false;
    for (int i = 1; i < argc && line.error.empty(); ++i) {
        std::string value;
        if (optionValue("--share", argc, argv, i, value, line.error)) {
            sharesGiven = true;
            line.server.shares.push_back(value);
        } else if (optionValue("--allow-host", argc, argv, i, value, line.error)) {
            hostsGiven = true;
            line.server.allowedHosts.push_back(value);
        } else if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            line.help = true;
        } else {
            line.error = std::string("unknown argument: ") + argv[i];
        }
    }
    const char* shares = environment(kSharesVariable);
    if (!sharesGiven && shares != nullptr) {
        line.server.shares = split(shares, ":");
    }
    const char* hosts = environment(kAllowHostsVariable);
    if (!hostsGiven && hosts != nullptr) {
        line.server.allowedHosts = split(hosts, ", \t");
    }
    for (const std::string& name : line.server.allowedHosts) {
        if (line.error.empty() && !isHostName(name)) {
            line.error =
                "not a host name (letters, digits, \"-\", \".\" and \"_\", no port): " + name;
        }
    }
    return line;
}

std::string usage() {
    return "usage: ZovMediaServerApp [--share DIR]... [--allow-host NAME]...\n"
           "  --share DIR        share this folder (repeatable; replaces the default /home and\n"
           "                     /media, and $ZOV_SHARES, folders separated by \":\")\n"
           "  --allow-host NAME  also answer requests addressed to NAME (repeatable; replaces\n"
           "                     $ZOV_ALLOW_HOSTS, names separated by \",\"); addresses,\n"
           "                     localhost and this machine's own names are always answered\n";
}

}  // namespace zovapp
