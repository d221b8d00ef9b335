// Conditional GET and HEAD: which If-None-Match and If-Modified-Since values say that the
// client's copy is current, and the HTTP dates they are read and written with.
#include <gtest/gtest.h>

#include <string>

#include "core/http/conditional_request.h"

namespace {

using Network::AnyEntityTagMatches;
using Network::FormatHttpDate;
using Network::IsNotModified;
using Network::ParseHttpDate;
using Network::Validators;

// Sun, 06 Nov 1994 08:49:37 GMT, the example date of the HTTP specifications.
const long long kExample = 784111777;

TEST(HttpDate, TheThreeFormsAreRead) {
    const struct {
        const char* text;
        long long seconds;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", kExample},
        {"Sunday, 06-Nov-94 08:49:37 GMT", kExample},
        {"Sun Nov  6 08:49:37 1994", kExample},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Tue, 29 Feb 2028 23:59:59 GMT", 1835481599},
        {"Fri, 31 Dec 2027 23:59:60 GMT", 1830297600},  // a leap second: the next one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseHttpDate(c.text), c.seconds) << c.text;
    }
}

TEST(HttpDate, AnythingElseIsNoDate) {
    for (const char* text : {
             "",
             "yesterday",
             "Sun, 06 Nov 1994 08:49:37",       // no zone
             "Sun, 06 Nov 1994 08:49:37 UTC",   // another zone name
             "Sun, 06 Nov 1994 08:49:37 GMT ",  // trailing text
             "Sun, 6 Nov 1994 08:49:37 GMT",    // one-digit day in the fixed form
             "Sun, 06 nov 1994 08:49:37 GMT",   // names are case-sensitive
             "Sun, 31 Feb 1994 08:49:37 GMT",   // no such day
             "Sun, 06 Nov 1994 24:00:00 GMT",   // no such hour
             "Sun, 06 Nov 1994 08:60:00 GMT",   // no such minute
             "Sun, 06 Nov 1994 08:49:3 GMT",
             "Xyz, 06 Nov 1994 08:49:37 GMT",
             "1994-11-06T08:49:37Z",
         }) {
        EXPECT_EQ(ParseHttpDate(text), -1) << '"' << text << '"';
    }
}

TEST(HttpDate, WrittenAsIMFFixdateAndReadBack) {
    EXPECT_EQ(FormatHttpDate(kExample), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    for (long long seconds : {0LL, kExample, 1835481599LL, 4102444800LL}) {
        EXPECT_EQ(ParseHttpDate(FormatHttpDate(seconds)), seconds) << seconds;
    }
}

TEST(EntityTags, IfNoneMatchUsesTheWeakComparison) {
    const std::string tag = "\"a1b2\"";
    const struct {
        const char* header;
        bool matches;
    } cases[] = {
        {"\"a1b2\"", true},
        {"\"a1b3\"", false},
        {"W/\"a1b2\"", true},  // weak names the same opaque tag
        {"\"x\", \"a1b2\"", true},
        {"\"x\",\"y\" ,  W/\"a1b2\"", true},
        {"\"x\", \"y\"", false},
        {"*", true},
        {" * ", true},
        {"a1b2", false},      // unquoted: not an entity tag
        {"\"a1b2", false},    // unterminated
        {"\"A1B2\"", false},  // opaque tags compare byte for byte
        {"\"a1b2 \"", false},
        {"\"x,\"a1b2\"\"", false},  // a comma inside a tag does not split it
        {"\"x, y\", \"a1b2\"", true},
        {"bad, \"a1b2\"", false},  // a malformed member ends the list
        {",,\"a1b2\",", true},
        {"w/\"a1b2\"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnyEntityTagMatches(c.header, tag), c.matches) << c.header;
    }
    EXPECT_TRUE(AnyEntityTagMatches("\"a1b2\"", "W/\"a1b2\"")) << "a weak tag of our own";
    EXPECT_FALSE(AnyEntityTagMatches("\"\"", "")) << "no tag of our own matches nothing";
}

TEST(ConditionalGet, IfNoneMatchDecidesWhenPresentElseIfModifiedSince) {
    const Validators v{"\"t1\"", kExample};
    const long long now = kExample + 86400;
    const std::string at = "Sun, 06 Nov 1994 08:49:37 GMT";
    const std::string before = "Sun, 06 Nov 1994 08:49:36 GMT";
    const std::string after = "Sun, 06 Nov 1994 09:49:37 GMT";
    const std::string future = "Tue, 08 Nov 1994 08:49:37 GMT";  // after now
    const struct {
        const char* what;
        std::string ifNoneMatch;
        std::string ifModifiedSince;
        bool notModified;
    } cases[] = {
        {"no condition", "", "", false},
        {"tag matches", "\"t1\"", "", true},
        {"tag differs", "\"t0\"", "", false},
        {"weak tag", "W/\"t1\"", "", true},
        {"list with the tag", "\"t0\", \"t1\"", "", true},
        {"list without it", "\"t0\", \"t2\"", "", false},
        {"star", "*", "", true},
        {"date of the last change", "", at, true},
        {"date after it", "", after, true},
        {"date before it", "", before, false},
        {"date after the server's clock", "", future, false},
        {"not a date", "", "soon", false},
        {"both, tag differs, date after", "\"t0\"", after, false},
        {"both, tag matches, date before", "\"t1\"", before, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsNotModified(c.ifNoneMatch, c.ifModifiedSince, v, now), c.notModified) << c.what;
    }
    EXPECT_FALSE(IsNotModified("*", "", Validators{}, now)) << "no validators";
    EXPECT_FALSE(IsNotModified("", at, Validators{"\"t1\"", -1}, now)) << "no date of change";
}

}  // namespace
