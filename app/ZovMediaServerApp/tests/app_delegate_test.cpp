// AppDelegate against a platform and a server that record calls.
#include "app/ZovMediaServerApp/AppDelegate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>

#include "app/ZovMediaServerApp/tests/FakePlatform.h"

namespace zovapp::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

const char* const kStop = "stop preventing systemsleep";
const char* const kStart = "start preventing systemsleep";
const char* const kTake = "take ZovMediaServer prevent system sleep";
const char* const kPage = "https://page.test/zov?a=1&b=2";

// A server that serves, sharing /home.
ServingReport sharingHome() {
    ServingReport report;
    report.shares = {"/home"};
    return report;
}

class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetAppStateForTesting();
        std::signal(SIGPIPE, SIG_DFL);
    }

    ServerFactory factory() {
        return [this] {
            servers.push_back(std::make_unique<FakeServer>(platform.events));
            servers.back()->serving = serving;
            return servers.back().get();
        };
    }

    void launch() {
        delegate.applicationDidFinishLaunching();
        platform.events.clear();
    }

    // What the user sees, separators as "-".
    std::vector<std::string> titles() const {
        std::vector<std::string> result;
        for (const MenuEntry& entry : platform.lastItem->menu().entries) {
            result.push_back(entry.separator ? "-" : entry.title);
        }
        return result;
    }

    // Chooses the entry at `index` the way the menu does: through its action.
    void choose(size_t index) {
        const MenuEntry entry = platform.lastItem->menu().entries.at(index);
        ASSERT_TRUE(entry.action) << "entry " << index << " has no action";
        entry.action();
    }

    FakePlatform platform;
    ServingReport serving = sharingHome();             // what the next server reports
    std::vector<std::unique_ptr<FakeServer>> servers;  // the test owns the fakes
    AppDelegate delegate{platform, factory(), kPage};
};

TEST_F(AppDelegateTest, LaunchBuildsIconMenuAssertionThenStartsOneServer) {
    delegate.applicationDidFinishLaunching();

    EXPECT_THAT(
        platform.events,
        ElementsAre("status item 30", "menu glimmerdeck", kTake, "server created", "server start",
                    "announce ZovMediaServer: serving http://127.0.0.1:8064/, web page "
                    "http://127.0.0.1:8064/web/; discovery on UDP port 8065; sharing /home"));
    EXPECT_EQ(delegate.exitStatus(), 0);
    ASSERT_NE(platform.lastItem, nullptr);
    EXPECT_EQ(delegate.item(), platform.lastItem);
    EXPECT_EQ(platform.lastItem->image(), "statusbar");
    EXPECT_TRUE(platform.lastItem->isTemplateImage());
    EXPECT_TRUE(platform.lastItem->highlightMode());
    EXPECT_EQ(platform.lastItem->menu().minimumWidth, 200);
    EXPECT_THAT(titles(), ElementsAre(kStop, "update", "-", "exit"));
    EXPECT_FALSE(platform.lastItem->menu().entries[2].action);
    EXPECT_EQ(assertionID, 7u);

    struct sigaction current {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
}

TEST(AppDelegateServingLine, NamesTheAddressesTheSharesAndWhatCouldNotStart) {
    const std::vector<std::string> shares = {"/home", "/media"};
    const struct {
        ServingReport report;
        const char* line;
    } cases[] = {
        {{8064, 8065, 0, 0, {"192.168.1.20", "10.0.0.5"}, shares, {"/srv/gone"}},
         "ZovMediaServer: serving http://192.168.1.20:8064/ http://10.0.0.5:8064/ "
         "http://127.0.0.1:8064/, web page http://192.168.1.20:8064/web/; discovery on UDP port "
         "8065; sharing /home, /media"},
        {{8064, 8065, EADDRINUSE, 0, {"192.168.1.20"}, shares, {}},
         "ZovMediaServer: HTTP could not start: port 8064 is in use; discovery on UDP port 8065; "
         "sharing /home, /media"},
        {{8064, 8065, 0, EADDRINUSE, {}, {"/srv/films"}, {}},
         "ZovMediaServer: serving http://127.0.0.1:8064/, web page http://127.0.0.1:8064/web/; "
         "discovery could not start: port 8065 is in use; sharing /srv/films"},
        {{80, 8065, EACCES, EADDRINUSE, {}, shares, {}},
         "ZovMediaServer: HTTP could not start: port 80: Permission denied; discovery could not "
         "start: port 8065 is in use; sharing /home, /media"},
        {{8064, 8065, 0, 0, {}, {}, {"/srv/a", "/srv/b"}},
         "ZovMediaServer: not serving: no shared folder exists (/srv/a, /srv/b)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppDelegate::servingLine(c.report), c.line);
    }
}

// With neither HTTP nor discovery there is nothing to offer: the program says why and ends
// with status 1. With either one it stays.
TEST_F(AppDelegateTest, NothingStartedEndsTheProgramWithStatusOne) {
    serving.httpError = EADDRINUSE;
    serving.discoveryError = EADDRINUSE;
    delegate.applicationDidFinishLaunching();
    EXPECT_THAT(platform.events, Contains("terminate"));
    EXPECT_EQ(delegate.exitStatus(), 1);
}

TEST_F(AppDelegateTest, NoSharedFolderEndsTheProgramWithStatusOne) {
    serving.shares.clear();
    serving.skippedShares = {"/srv/gone"};
    delegate.applicationDidFinishLaunching();
    EXPECT_THAT(platform.events,
                Contains("announce ZovMediaServer: not serving: no shared folder exists "
                         "(/srv/gone)"));
    EXPECT_THAT(platform.events, Contains("terminate"));
    EXPECT_EQ(delegate.exitStatus(), 1);
}

TEST_F(AppDelegateTest, DiscoveryAloneKeepsTheProgramRunning) {
    serving.httpError = EADDRINUSE;
    delegate.applicationDidFinishLaunching();
    EXPECT_THAT(platform.events, Not(Contains("terminate")));
    EXPECT_EQ(delegate.exitStatus(), 0);
}

TEST_F(AppDelegateTest, SecondLaunchEventCreatesNoSecondServer) {
    delegate.applicationDidFinishLaunching();
    delegate.applicationDidFinishLaunching();
    AppDelegate other(platform, factory(), kPage);
    other.applicationDidFinishLaunching();

    EXPECT_EQ(servers.size(), 1u);
    EXPECT_EQ(std::count(platform.events.begin(), platform.events.end(), "server start"), 1);
}

// Each row: what the platform answers, what the user then sees and which id is held.
struct ToggleStep {
    bool takeSucceeds;
    bool releaseSucceeds;
    const char* expectedCall;
    const char* expectedTitle;
    uint32_t expectedId;
};

struct ToggleCase {
    const char* name;
    bool takenAtLaunch;
    std::vector<ToggleStep> steps;
};

void PrintTo(const ToggleCase& test, std::ostream* out) {
    *out << test.name;
}

class SleepToggleTest : public AppDelegateTest, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(SleepToggleTest, ChoosingTheFirstEntry) {
    const ToggleCase& test = GetParam();
    platform.takeResults.push_back(test.takenAtLaunch);
    launch();
    EXPECT_EQ(assertionID, test.takenAtLaunch ? 7u : 0u);
    // The entry tells the truth from the start: "stop" only while sleep is prevented.
    EXPECT_EQ(titles()[0], test.takenAtLaunch ? kStop : kStart);

    for (size_t i = 0; i < test.steps.size(); ++i) {
        const ToggleStep& step = test.steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        platform.takeResults.push_back(step.takeSucceeds);
        platform.releaseResult = step.releaseSucceeds;
        platform.events.clear();
        choose(0);
        EXPECT_THAT(platform.events, ElementsAre(step.expectedCall));
        EXPECT_EQ(titles()[0], step.expectedTitle);
        EXPECT_EQ(assertionID, step.expectedId);
        platform.takeResults.clear();
    }
    EXPECT_THAT(titles(), ElementsAre(::testing::_, "update", "-", "exit"));
}

INSTANTIATE_TEST_SUITE_P(Table, SleepToggleTest,
                         ::testing::Values(ToggleCase{"BothDirections",
                                                      true,
                                                      {{true, true, "release 7", kStart, 0},
                                                       {true, true, kTake, kStop, 8},
                                                       {true, true, "release 8", kStart, 0}}},
                                           ToggleCase{"NotTakenAtLaunch",
                                                      false,
                                                      {{false, true, kTake, kStart, 0},
                                                       {true, true, kTake, kStop, 7},
                                                       {true, true, "release 7", kStart, 0}}},
                                           ToggleCase{"ReleaseFails",
                                                      true,
                                                      {{true, false, "release 7", kStop, 7},
                                                       {true, false, "release 7", kStop, 7},
                                                       {true, true, "release 7", kStart, 0}}},
                                           ToggleCase{"TakeFailsAfterRelease",
                                                      true,
                                                      {{true, true, "release 7", kStart, 0},
                                                       {false, true, kTake, kStart, 0},
                                                       {true, true, kTake, kStop, 8}}}),
                         [](const ::testing::TestParamInfo<ToggleCase>& info) {
                             return info.param.name;
                         });

TEST_F(AppDelegateTest, UpdateOpensThePageAndLeavesTheServerRunning) {
    launch();
    choose(1);
    EXPECT_THAT(platform.events, ElementsAre("log Zov about", std::string("open ") + kPage));
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(assertionID, 7u);
    EXPECT_EQ(titles()[0], kStop);
}

TEST_F(AppDelegateTest, ExitTerminatesWithoutStoppingTheServer) {
    launch();
    choose(3);
    EXPECT_THAT(platform.events, ElementsAre("log Zov Exit", "terminate"));
    delegate.applicationWillTerminate();
    EXPECT_THAT(platform.events, Not(Contains("server stop")));
    EXPECT_THAT(platform.events, Not(Contains("server destroyed")));
    EXPECT_EQ(assertionID, 7u);
}

TEST_F(AppDelegateTest, StartAndStopOnlyLog) {
    launch();
    delegate.start();
    delegate.stop();
    EXPECT_THAT(platform.events, ElementsAre("log Zov Start", "log Zov Stop"));
}

}  // namespace
}  // namespace zovapp::testing
