#include "core/http/conditional_request.h"

#include <time.h>

#include <cstdio>
#include <cstring>

namespace Network {

namespace {

const char* const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

// Reads an HTTP date left to right; every step fails once one has failed.
class DateReader {
public:
    explicit DateReader(const std::string& text) : mText(text) {}

    DateReader& Literal(const char* expected) {
        const size_t length = std::strlen(expected);
        mOk = mOk && mText.compare(mAt, length, expected) == 0;
        mAt += mOk ? length : 0;
        return *this;
    }
    // Exactly `digits` decimal digits, or with spaceOrDigit one digit after a space (the
    // day of an asctime date).
    DateReader& Number(int digits, int& value, bool spaceOrDigit = false) {
        if (spaceOrDigit && mOk && mAt < mText.size() && mText[mAt] == ' ') {
            ++mAt;
            digits = 1;
        }
        value = 0;
        for (int i = 0; mOk && i < digits; ++i, ++mAt) {
            mOk = mAt < mText.size() && mText[mAt] >= '0' && mText[mAt] <= '9';
            value = value * 10 + (mOk ? mText[mAt] - '0' : 0);
        }
        return *this;
    }
    // One of the names; its index.
    template <size_t N>
    DateReader& Name(const char* const (&names)[N], int& index) {
        index = -1;
        for (size_t i = 0; mOk && index < 0 && i < N; ++i) {
            const size_t length = std::strlen(names[i]);
            if (mText.compare(mAt, length, names[i]) == 0) {
                index = static_cast<int>(i);
                mAt += length;
            }
        }
        mOk = mOk && index >= 0;
        return *this;
    }
    DateReader& Time(tm& parts) {
        return Number(2, parts.tm_hour)
            .Literal(":")
            .Number(2, parts.tm_min)
            .Literal(":")
            .Number(2, parts.tm_sec);
    }
    bool Done() const { return mOk && mAt == mText.size(); }

private:
    const std::string& mText;
    size_t mAt = 0;
    bool mOk = true;
};

// Seconds since 1970 of the parts (UTC), or -1 when they name no real moment ("31 Feb",
// "25:00:00"); a leap second counts as the second after it.
long long ToSeconds(tm parts) {
    const int day = parts.tm_mday;
    const int month = parts.tm_mon;
    const bool leapSecond = parts.tm_sec == 60;
    if (parts.tm_hour > 23 || parts.tm_min > 59 || parts.tm_sec > 60 || day < 1) {
        return -1;
    }
    parts.tm_isdst = 0;
    const time_t seconds = timegm(&parts);
    tm check{};
    if (seconds == static_cast<time_t>(-1) || gmtime_r(&seconds, &check) == nullptr) {
        return -1;
    }
    if (!leapSecond && (check.tm_mday != day || check.tm_mon != month)) {
        return -1;
    }
    return static_cast<long long>(seconds);
}

}  // namespace

bool AnyEntityTagMatches(const std::string& ifNoneMatch, const std::string& etag) {
    // The weak comparison: opaque tags equal, whatever either "W/" says.
    std::string own = etag;
    if (own.compare(0, 2, "W/") == 0) {
        own.erase(0, 2);
    }
    size_t at = 0;
    const size_t end = ifNoneMatch.size();
    for (;;) {
        while (at < end && (IsSpace(ifNoneMatch[at]) || ifNoneMatch[at] == ',')) {
            ++at;
        }
        if (at >= end) {
            return false;
        }
        if (ifNoneMatch[at] == '*') {
            return true;
        }
        if (ifNoneMatch.compare(at, 2, "W/") == 0) {
            at += 2;
        }
        // An opaque tag is a quoted string without inner quotes; it may hold commas.
        if (at >= end || ifNoneMatch[at] != '"') {
            return false;
        }
        const size_t close = ifNoneMatch.find('"', at + 1);
        if (close == std::string::npos) {
            return false;
        }
        if (!own.empty() && ifNoneMatch.compare(at, close + 1 - at, own) == 0) {
            return true;
        }
        at = close + 1;
    }
}

bool IsNotModified(const std::string& ifNoneMatch, const std::string& ifModifiedSince,
                   const Validators& validators, long long now) {
    if (!ifNoneMatch.empty()) {
        return !validators.etag.empty() && AnyEntityTagMatches(ifNoneMatch, validators.etag);
    }
    if (ifModifiedSince.empty() || validators.lastModified < 0) {
        return false;
    }
    // A date after the server's clock is not one the server gave out: a client whose clock is
    // ahead would otherwise keep a copy of a file replaced before that date.
    const long long since = ParseHttpDate(ifModifiedSince);
    return since >= 0 && since <= now && validators.lastModified <= since;
}

bool IsNotModified(const IHttpRequest& request, const Validators& validators) {
    const IHttpRequest::Type type = request.GetRequestType();
    if (type != IHttpRequest::GET && type != IHttpRequest::HEAD) {
        return false;
    }
    return IsNotModified(request.GetHeaderAttr("If-None-Match"),
                         request.GetHeaderAttr("If-Modified-Since"), validators,
                         static_cast<long long>(time(nullptr)));
}

long long ParseHttpDate(const std::string& text) {
    tm parts{};
    int ignored = 0;
    int year = 0;
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
    DateReader fixdate(text);
    fixdate.Name(kDayNames, ignored)
        .Literal(", ")
        .Number(2, parts.tm_mday)
        .Literal(" ")
        .Name(kMonthNames, parts.tm_mon)
        .Literal(" ")
        .Number(4, year)
        .Literal(" ")
        .Time(parts)
        .Literal(" GMT");
    if (fixdate.Done()) {
        parts.tm_year = year - 1900;
        return ToSeconds(parts);
    }
    // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year more than 50 years ahead
    // of now names the last century.
    parts = tm{};
    DateReader rfc850(text);
    rfc850.Name(kLongDayNames, ignored)
        .Literal(", ")
        .Number(2, parts.tm_mday)
        .Literal("-")
        .Name(kMonthNames, parts.tm_mon)
        .Literal("-")
        .Number(2, year)
        .Literal(" ")
        .Time(parts)
        .Literal(" GMT");
    if (rfc850.Done()) {
        const time_t clock = time(nullptr);
        tm today{};
        (void)gmtime_r(&clock, &today);
        const int thisYear = today.tm_year + 1900;
        int full = thisYear / 100 * 100 + year;
        if (full > thisYear + 50) {
            full -= 100;
        }
        parts.tm_year = full - 1900;
        return ToSeconds(parts);
    }
    // asctime: "Sun Nov  6 08:49:37 1994"
    parts = tm{};
    DateReader asctime(text);
    asctime.Name(kDayNames, ignored)
        .Literal(" ")
        .Name(kMonthNames, parts.tm_mon)
        .Literal(" ")
        .Number(2, parts.tm_mday, true)
        .Literal(" ")
        .Time(parts)
        .Literal(" ")
        .Number(4, year);
    if (asctime.Done()) {
        parts.tm_year = year - 1900;
        return ToSeconds(parts);
    }
    return -1;
}

std::string FormatHttpDate(long long seconds) {
    const time_t moment = static_cast<time_t>(seconds);
    tm parts{};
    if (gmtime_r(&moment, &parts) == nullptr) {
        return std::string();
    }
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                  kDayNames[parts.tm_wday], parts.tm_mday, kMonthNames[parts.tm_mon],
                  parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

}  // namespace Network
