// The host program's command line, and the environment variables and the settings file that
// stand in for it.
#include "app/ZovMediaServerApp/CommandLine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace zovapp::testing {
namespace {

using Strings = std::vector<std::string>;
using Variables = std::map<std::string, std::string>;

CommandLine parse(const Strings& arguments, const Variables& variables) {
    std::vector<const char*> argv = {"ZovMediaServerApp"};
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    const auto environment = [&variables](const char* name) -> const char* {
        const auto it = variables.find(name);
        return it == variables.end() ? nullptr : it->second.c_str();
    };
    return parseCommandLine(static_cast<int>(argv.size()), argv.data(), environment);
}

TEST(CommandLine, OptionsReplaceTheirVariables) {
    const struct {
        Strings arguments;
        Variables variables;
        Strings shares;
        Strings hosts;
        bool help;
        std::string error;
    } cases[] = {
        {{}, {}, {}, {}, false, ""},
        {{"--share", "/srv/a", "--share=/srv/b"}, {}, {"/srv/a", "/srv/b"}, {}, false, ""},
        {{}, {{"ZOV_SHARES", "/srv/a::/srv/b:"}}, {"/srv/a", "/srv/b"}, {}, false, ""},
        {{}, {{"ZOV_SHARES", ""}}, {}, {}, false, ""},
        {{"--share", "/srv/c"}, {{"ZOV_SHARES", "/srv/a"}}, {"/srv/c"}, {}, false, ""},
        {{"--allow-host", "media.lan", "--allow-host=Box.local"},
         {{"ZOV_ALLOW_HOSTS", "other.lan"}},
         {},
         {"media.lan", "Box.local"},
         false,
         ""},
        {{},
         {{"ZOV_ALLOW_HOSTS", "a.lan, b.lan c_d.lan"}},
         {},
         {"a.lan", "b.lan", "c_d.lan"},
         false,
         ""},
        {{"--help"}, {}, {}, {}, true, ""},
        {{"--share"}, {}, {}, {}, false, "--share needs a value"},
        {{"--share="}, {}, {}, {}, false, "--share needs a value"},
        {{"--allow-host", "media.lan:8064"},
         {},
         {},
         {},
         false,
         "not a host name (letters, digits, \"-\", \".\" and \"_\", no port): media.lan:8064"},
        {{},
         {{"ZOV_ALLOW_HOSTS", "http://x"}},
         {},
         {"http://x"},
         false,
         "not a host name (letters, digits, \"-\", \".\" and \"_\", no port): http://x"},
        {{"--port", "80"}, {}, {}, {}, false, "unknown argument: --port"},
    };
    for (const auto& c : cases) {
        const CommandLine line = parse(c.arguments, c.variables);
        const std::string what = c.arguments.empty() ? "(no arguments)" : c.arguments[0];
        EXPECT_EQ(line.error, c.error) << what;
        EXPECT_EQ(line.help, c.help) << what;
        if (c.error.empty() || !c.hosts.empty()) {
            EXPECT_EQ(line.server.shares, c.shares) << what;
            EXPECT_EQ(line.server.allowedHosts, c.hosts) << what;
        }
    }
}

// Each setting comes from the command line, else its variable, else the settings file, else
// the default; a value that cannot be used is an error wherever it comes from, unless a source
// before it gives the setting.
TEST(CommandLine, SettingsComeFromTheFirstSourceThatGivesThem) {
    char folder[] = "/tmp/zov-command-line-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/settings.conf";
    const std::string badFile = std::string(folder) + "/bad.conf";
    std::ofstream(file) << "share = /srv/file\nallow-host = file.lan\ncache-max-age = 30\n";
    std::ofstream(badFile) << "allow-host = file.lan:8064\n";
    const std::string notAHost =
        "not a host name (letters, digits, \"-\", \".\" and \"_\", no port): ";
    const struct {
        Strings arguments;
        Variables variables;
        Strings shares;
        Strings hosts;
        std::optional<long long> maxAge;
        std::string error;
    } cases[] = {
        {{}, {}, {}, {}, std::nullopt, ""},
        {{"--settings", file}, {}, {"/srv/file"}, {"file.lan"}, 30, ""},
        {{"--settings=" + file, "--share", "/srv/line"},
         {{"ZOV_ALLOW_HOSTS", "env.lan"}, {"ZOV_CACHE_MAX_AGE", "5"}},
         {"/srv/line"},
         {"env.lan"},
         5,
         ""},
        {{"--cache-max-age", "9", "--settings", file},
         {{"ZOV_CACHE_MAX_AGE", "5"}, {"ZOV_SHARES", "/srv/env"}},
         {"/srv/env"},
         {"file.lan"},
         9,
         ""},
        // An empty variable gives nothing, so the file decides.
        {{"--settings", file},
         {{"ZOV_SHARES", ""}, {"ZOV_CACHE_MAX_AGE", ""}},
         {"/srv/file"},
         {"file.lan"},
         30,
         ""},
        {{"--cache-max-age=0"}, {}, {}, {}, 0, ""},
        {{"--cache-max-age", "3"}, {{"ZOV_CACHE_MAX_AGE", "soon"}}, {}, {}, 3, ""},
        {{"--cache-max-age=1m"},
         {},
         {},
         {},
         std::nullopt,
         "--cache-max-age is not a number of seconds from 0 to a year: 1m"},
        {{},
         {{"ZOV_CACHE_MAX_AGE", "soon"}},
         {},
         {},
         std::nullopt,
         "ZOV_CACHE_MAX_AGE is not a number of seconds from 0 to a year: soon"},
        {{"--settings", std::string(folder) + "/missing.conf"},
         {},
         {},
         {},
         std::nullopt,
         "cannot read the settings file " + std::string(folder) +
             "/missing.conf: No such file or directory"},
        {{"--settings"}, {}, {}, {}, std::nullopt, "--settings needs a value"},
        // The file's host names are checked like the option's.
        {{"--settings", badFile}, {}, {}, {}, std::nullopt, notAHost + "file.lan:8064"},
        {{"--settings", badFile, "--allow-host", "line.lan"},
         {},
         {},
         {"line.lan"},
         std::nullopt,
         ""},
    };
    for (const auto& c : cases) {
        const CommandLine line = parse(c.arguments, c.variables);
        const std::string what = c.arguments.empty() ? "(no arguments)" : c.arguments[0];
        EXPECT_EQ(line.error, c.error) << what;
        if (c.error.empty()) {
            EXPECT_EQ(line.server.shares, c.shares) << what;
            EXPECT_EQ(line.server.allowedHosts, c.hosts) << what;
            EXPECT_EQ(line.server.cacheMaxAge, c.maxAge) << what;
        }
    }
    EXPECT_EQ(unlink(file.c_str()), 0);
    EXPECT_EQ(unlink(badFile.c_str()), 0);
    EXPECT_EQ(rmdir(folder), 0);
}

// The usage follows an error in the arguments, not one of a variable or the settings file.
TEST(CommandLine, TheUsageHelpsWithTheArgumentsOnly) {
    const struct {
        Strings arguments;
        Variables variables;
        bool usage;
    } cases[] = {
        {{"--port", "80"}, {}, true},
        {{"--share"}, {}, true},
        {{"--allow-host", "media.lan:8064"}, {}, true},
        {{"--cache-max-age", "soon"}, {}, true},
        {{}, {{"ZOV_ALLOW_HOSTS", "media.lan:8064"}}, false},
        {{}, {{"ZOV_CACHE_MAX_AGE", "soon"}}, false},
        {{"--settings", "/nonexistent/zov.conf"}, {}, false},
    };
    for (const auto& c : cases) {
        const CommandLine line = parse(c.arguments, c.variables);
        EXPECT_FALSE(line.error.empty());
        EXPECT_EQ(line.usageError, c.usage) << line.error;
    }
}

}  // namespace
}  // namespace zovapp::testing
