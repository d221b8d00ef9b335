// The host program's command line and the environment variables that stand in for it.
#include "app/ZovMediaServerApp/CommandLine.h"

#include <gtest/gtest.h>

#include <map>

namespace zovapp::testing {
namespace {

TEST(CommandLine, OptionsReplaceTheirVariables) {
    using Strings = std::vector<std::string>;
    const struct {
        Strings arguments;
        std::map<std::string, std::string> variables;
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
         {"media.lan:8064"},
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
        std::vector<const char*> argv = {"ZovMediaServerApp"};
        for (const std::string& argument : c.arguments) {
            argv.push_back(argument.c_str());
        }
        const auto environment = [&c](const char* name) -> const char* {
            const auto it = c.variables.find(name);
            return it == c.variables.end() ? nullptr : it->second.c_str();
        };
        const CommandLine line =
            parseCommandLine(static_cast<int>(argv.size()), argv.data(), environment);
        const std::string what = c.arguments.empty() ? "(no arguments)" : c.arguments[0];
        EXPECT_EQ(line.error, c.error) << what;
        EXPECT_EQ(line.help, c.help) << what;
        if (c.error.empty() || !c.hosts.empty()) {
            EXPECT_EQ(line.server.shares, c.shares) << what;
            EXPECT_EQ(line.server.allowedHosts, c.hosts) << what;
        }
    }
}

}  // namespace
}  // namespace zovapp::testing
