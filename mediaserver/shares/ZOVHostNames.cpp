#include "mediaserver/shares/ZOVHostNames.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <sstream>

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    while (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

std::string fileText(const char* path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The words of each line of a configuration file, comments ("#" to the end) left out.
template <typename Visit>
void forEachLine(const std::string& text, Visit visit) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::vector<std::string> list;
        for (std::string word; words >> word;) {
            list.push_back(word);
        }
        if (!list.empty()) {
            visit(list);
        }
    }
}

void addOnce(std::vector<std::string>& list, const std::string& value) {
    if (!value.empty() && std::find(list.begin(), list.end(), value) == list.end()) {
        list.push_back(value);
    }
}

}  // namespace

std::vector<std::string> ZOVHostNames::namesFor(const std::string& hostName,
                                                const std::string& hostsText,
                                                const std::string& resolverText) {
    const std::string full = lower(hostName);
    const std::string shortName = full.substr(0, full.find('.'));
    if (shortName.empty()) {
        return {};
    }
    std::vector<std::string> domains;
    if (full.size() > shortName.size()) {
        addOnce(domains, full.substr(shortName.size() + 1));
    }
    // "127.0.1.1 box.example.org box": the names of a line that names this host.
    forEachLine(hostsText, [&](const std::vector<std::string>& words) {
        std::vector<std::string> names;
        for (size_t i = 1; i < words.size(); ++i) {
            names.push_back(lower(words[i]));
        }
        if (std::find(names.begin(), names.end(), shortName) == names.end() &&
            std::find(names.begin(), names.end(), full) == names.end()) {
            return;
        }
        for (const std::string& name : names) {
            if (name.rfind(shortName + ".", 0) == 0) {
                addOnce(domains, name.substr(shortName.size() + 1));
            }
        }
    });
    forEachLine(resolverText, [&](const std::vector<std::string>& words) {
        if (words[0] == "domain" || words[0] == "search") {
            for (size_t i = 1; i < words.size(); ++i) {
                addOnce(domains, lower(words[i]));
            }
        }
    });
    std::vector<std::string> names = {shortName, shortName + ".local"};
    for (const std::string& domain : domains) {
        addOnce(names, shortName + "." + domain);
    }
    return names;
}

std::vector<std::string> ZOVHostNames::thisMachine() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return namesFor(name, fileText("/etc/hosts"), fileText("/etc/resolv.conf"));
}
