// The settings file: its lines, the cache lifetime's syntax, and reading the file itself.
#include "app/ZovMediaServerApp/SettingsFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace zovapp::testing {
namespace {

using Strings = std::vector<std::string>;

TEST(SettingsFile, CacheMaxAgeIsWholeSecondsUpToAYear) {
    const struct {
        const char* text;
        std::optional<long long> seconds;
    } cases[] = {
        {"", std::nullopt},
        {"0", 0},
        {"1", 1},
        {"60", 60},
        {"31536000", 31536000},
        {"31536001", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1.5", std::nullopt},
        {" 60", std::nullopt},
        {"60s", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseCacheMaxAge(c.text), c.seconds) << '"' << c.text << '"';
    }
}

TEST(SettingsFile, LinesGiveSettingsOrNameTheFirstBadOne) {
    const struct {
        const char* text;
        std::optional<Strings> shares;
        std::optional<Strings> hosts;
        std::optional<long long> maxAge;
        const char* error;
    } cases[] = {
        {"", std::nullopt, std::nullopt, std::nullopt, ""},
        {"# only a comment\n\n   \n\t# another\n", std::nullopt, std::nullopt, std::nullopt, ""},
        // Repeated lines collect; spaces around names and values go, spaces inside stay; a
        // file written on another system ends its lines in CR LF; the last line may lack its
        // line feed.
        {"share = /srv/films\r\n  share=/media/usb disk/Films  \n"
         "allow-host = nas.lan\nallow-host\t=\tBox.local\ncache-max-age = 7",
         Strings{"/srv/films", "/media/usb disk/Films"}, Strings{"nas.lan", "Box.local"}, 7, ""},
        // A "=" inside the value belongs to it.
        {"share = /srv/a=b\n", Strings{"/srv/a=b"}, std::nullopt, std::nullopt, ""},
        {"cache-max-age = 0\n", std::nullopt, std::nullopt, 0, ""},
        {"share = /srv/films\nshares = /srv/other\n", std::nullopt, std::nullopt, std::nullopt,
         "f.conf:2: unknown setting \"shares\" (share, allow-host or cache-max-age)"},
        {"share /srv/films\n", std::nullopt, std::nullopt, std::nullopt,
         "f.conf:1: not a setting (name = value): share /srv/films"},
        {"\n\nshare =\n", std::nullopt, std::nullopt, std::nullopt,
         "f.conf:3: \"share\" needs a value"},
        {"share = films\n", std::nullopt, std::nullopt, std::nullopt,
         "f.conf:1: a shared folder must be an absolute path: films"},
        {"cache-max-age = 60s\n", std::nullopt, std::nullopt, std::nullopt,
         "f.conf:1: cache-max-age is not a number of seconds from 0 to a year: 60s"},
        {"cache-max-age = 60\ncache-max-age = 30\n", std::nullopt, std::nullopt, std::nullopt,
         "f.conf:2: cache-max-age is given twice"},
        {"= /srv/films\n", std::nullopt, std::nullopt, std::nullopt,
         "f.conf:1: unknown setting \"\" (share, allow-host or cache-max-age)"},
    };
    for (const auto& c : cases) {
        GivenSettings settings;
        std::string error;
        const bool parsed = parseSettings(c.text, "f.conf", settings, error);
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(parsed, error.empty()) << c.text;
        if (parsed) {
            EXPECT_EQ(settings.shares, c.shares) << c.text;
            EXPECT_EQ(settings.allowedHosts, c.hosts) << c.text;
            EXPECT_EQ(settings.cacheMaxAge, c.maxAge) << c.text;
        }
    }
}

// A file's repeatable settings replace what the settings held before rather than adding to
// them; what it does not name stays as it was.
TEST(SettingsFile, AFileReplacesOnlyWhatItNames) {
    GivenSettings settings;
    settings.shares = Strings{"/before"};
    settings.allowedHosts = Strings{"before.lan"};
    std::string error;
    ASSERT_TRUE(parseSettings("share = /after\n", "f.conf", settings, error)) << error;
    EXPECT_EQ(settings.shares, Strings{"/after"});
    EXPECT_EQ(settings.allowedHosts, Strings{"before.lan"});
}

class SettingsFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zov-settings-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mFolder = pattern;
    }
    void TearDown() override {
        // The files the cases made, then the folder.
        for (const char* name :
             {"/ok.conf", "/largest.conf", "/large.conf", "/bad.conf", "/pipe"}) {
            (void)unlink((mFolder + name).c_str());
        }
        (void)rmdir(mFolder.c_str());
    }
    std::string write(const std::string& name, const std::string& text) {
        std::ofstream(mFolder + name, std::ios::binary) << text;
        return mFolder + name;
    }
    std::string mFolder;
};

TEST_F(SettingsFileOnDisk, ReadsARegularFileOfBoundedSize) {
    ASSERT_EQ(mkfifo((mFolder + "/pipe").c_str(), 0600), 0);
    const std::string largest = "# " + std::string(kMaxSettingsFileBytes - 3, 'x') + "\n";
    const struct {
        std::string path;
        std::optional<Strings> shares;
        std::string error;
    } cases[] = {
        {write("/ok.conf", "share = /srv/films\n"), Strings{"/srv/films"}, ""},
        {write("/largest.conf", largest), std::nullopt, ""},
        {write("/large.conf", largest + "\n"), std::nullopt,
         "the settings file " + mFolder + "/large.conf is larger than 65536 bytes"},
        {write("/bad.conf", "# first\nshare: /srv\n"), std::nullopt,
         mFolder + "/bad.conf:2: not a setting (name = value): share: /srv"},
        {mFolder + "/missing.conf", std::nullopt,
         "cannot read the settings file " + mFolder + "/missing.conf: No such file or directory"},
        {mFolder, std::nullopt, "the settings file " + mFolder + " is not a regular file"},
        // A pipe at the path neither blocks the program nor is read.
        {mFolder + "/pipe", std::nullopt,
         "the settings file " + mFolder + "/pipe is not a regular file"},
    };
    for (const auto& c : cases) {
        GivenSettings settings;
        std::string error;
        EXPECT_EQ(readSettingsFile(c.path, settings, error), c.error.empty()) << c.path;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(settings.shares, c.shares) << c.path;
    }
}

}  // namespace
}  // namespace zovapp::testing
