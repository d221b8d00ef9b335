// The terminal menu and the headless loop, with pipes for the terminal and real signals.
#include "app/ZovMediaServerApp/ConsoleFrontend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/ZovMediaServerApp/TerminationSignals.h"

namespace zovapp {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class ConsoleFrontendTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pipe(mInput), 0);
        mOutput = open_memstream(&mOutputText, &mOutputSize);
        ASSERT_NE(mOutput, nullptr);
    }
    void TearDown() override {
        close(mInput[0]);
        if (mInput[1] >= 0) {
            close(mInput[1]);
        }
        std::fclose(mOutput);
        std::free(mOutputText);
    }

    std::unique_ptr<StatusItem> makeMenu(ConsoleFrontend& frontend) {
        auto item = frontend.newStatusItem(30);
        Menu menu{"glimmerdeck", 200, {}};
        menu.entries.push_back({"first", [this] { chosen.push_back("first"); }});
        menu.entries.push_back({"second", [this] { chosen.push_back("second"); }});
        menu.entries.push_back(MenuEntry::makeSeparator());
        menu.entries.push_back({"last", [this, &frontend] {
                                    chosen.push_back("last");
                                    frontend.quit();
                                }});
        item->setMenu(std::move(menu));
        return item;
    }

    void type(const std::string& text) {
        ASSERT_EQ(write(mInput[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    std::string output() {
        std::fflush(mOutput);
        return std::string(mOutputText, mOutputSize);
    }

    int mInput[2] = {-1, -1};
    FILE* mOutput = nullptr;
    char* mOutputText = nullptr;
    size_t mOutputSize = 0;
    std::vector<std::string> chosen;
};

TEST_F(ConsoleFrontendTest, PrintsEntriesNumberedWithoutTheSeparator) {
    ConsoleFrontend frontend(true, mInput[0], mOutput);
    auto item = makeMenu(frontend);
    EXPECT_EQ(output(),
              "\nglimmerdeck\n  1  first\n  2  second\n     ----\n  3  last\nchoose a number: ");
}

TEST_F(ConsoleFrontendTest, NumbersSkipTheSeparatorAndNonsenseChoosesNothing) {
    ConsoleFrontend frontend(true, mInput[0], mOutput);
    auto item = makeMenu(frontend);
    for (const char* line : {"0", "4", "-1", "x", "2x", "", "99999999999999999999"}) {
        frontend.choose(line);
    }
    EXPECT_THAT(chosen, IsEmpty());
    frontend.choose("2");
    frontend.choose(" 3");
    EXPECT_THAT(chosen, ElementsAre("second", "last"));
}

TEST_F(ConsoleFrontendTest, RetitledEntryShowsInTheNextMenu) {
    ConsoleFrontend frontend(true, mInput[0], mOutput);
    auto item = makeMenu(frontend);
    item->setEntryTitle(item->indexOfEntry("first"), "renamed");
    frontend.choose("1");
    EXPECT_THAT(output(), HasSubstr("  1  renamed\n  2  second"));
}

// A title changed before the loop starts (the sleep entry when the assertion failed at
// launch) is on the screen before the first choice.
TEST_F(ConsoleFrontendTest, TitleChangedBeforeRunIsShownWhenRunStarts) {
    ConsoleFrontend frontend(true, mInput[0], mOutput);
    auto item = makeMenu(frontend);
    item->setEntryTitle(item->indexOfEntry("first"), "renamed");
    type("3\n");
    frontend.run(-1);
    const std::string text = output();
    EXPECT_THAT(text, HasSubstr("  1  renamed\n  2  second"));
    EXPECT_LT(text.find("renamed"), text.rfind("choose a number: "));
}

TEST_F(ConsoleFrontendTest, RunServesTypedLinesUntilAnEntryQuits) {
    ConsoleFrontend frontend(true, mInput[0], mOutput);
    auto item = makeMenu(frontend);
    type("1\n2\n3\n1\n");
    frontend.run(-1);
    // The line after the quitting choice is not served.
    EXPECT_THAT(chosen, ElementsAre("first", "second", "last"));
}

// An exit asked for while the program starts (before the loop runs) ends the loop before it
// acts on anything typed meanwhile.
TEST_F(ConsoleFrontendTest, QuitBeforeRunEndsTheLoopBeforeAnyChoice) {
    ConsoleFrontend frontend(true, mInput[0], mOutput);
    auto item = makeMenu(frontend);
    type("1\n2\n");
    frontend.quit();
    frontend.run(-1);
    EXPECT_THAT(chosen, IsEmpty());
}

// Both loops end on SIGINT and SIGTERM; the headless one never reads the terminal.
TEST_F(ConsoleFrontendTest, TerminationSignalEndsTheLoop) {
    for (const bool withMenu : {true, false}) {
        for (const int signo : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(withMenu ? "menu " : "headless ") + std::to_string(signo));
            ConsoleFrontend frontend(withMenu, mInput[0], mOutput);
            auto item = makeMenu(frontend);
            TerminationSignals signals;
            ASSERT_GE(signals.fd(), 0);
            if (!withMenu) {
                type("3\n");
            }
            ASSERT_EQ(std::raise(signo), 0);
            frontend.run(signals.fd());
            EXPECT_EQ(signals.take(), signo);
            EXPECT_THAT(chosen, IsEmpty());
        }
    }
    // The previous dispositions are back once the object is gone.
    struct sigaction current {};
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace zovapp
