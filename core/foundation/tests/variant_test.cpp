/*
 * Tests VariantValue, which keeps every value as text and parses it again on each read. It also
 * tests Argument, a named value, and Dictionary, an ordered list of named values looked up without
 * regard to case. The parameterised cases run every reader on one stored value. The other tests
 * cover narrowing, large doubles, copies, self-assignment and dictionary edits.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/foundation/dictionary.h"
#include "core/foundation/variantvalue.h"

namespace {

// What each reader gives for one stored value, with defaults chosen so a reader that
// falls back to its default is told apart from one that parsed the text.
struct ReadCase {
    // Names the test instance and is the only field PrintTo prints.
    const char* label;
    VariantValue value;
    bool valid;
    std::string text;
    int asInt;        // intValue(7)
    double asDouble;  // doubleValue(-3.25)
    bool asBoolDefaultTrue;
    bool asBoolDefaultFalse;
};

// gtest calls this to show a parameter in failure messages; printing only the label keeps them
// short.
void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.label;
}

class VariantReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(VariantReading, ParsesTextOrFallsBackToDefault) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(c.value.isValid(), c.valid);
    EXPECT_EQ(c.value.toString(), c.text);
    EXPECT_EQ(c.value.intValue(7), c.asInt);
    EXPECT_DOUBLE_EQ(c.value.doubleValue(-3.25), c.asDouble);
    EXPECT_EQ(c.value.boolValue(true), c.asBoolDefaultTrue);
    EXPECT_EQ(c.value.boolValue(false), c.asBoolDefaultFalse);
}

// Example: 1.5 is stored as "1.500000", and intValue's "%lld" scan stops at the dot and reads 1.
// "abc" parses as no number, so the readers give 7 and -3.25, and boolValue gives its own
// argument. "TRUE" and "False" match without regard to case. A null text is invalid, while "" is
// valid with empty text. The lambda names each instance by its label.
INSTANTIATE_TEST_SUITE_P(
    Values, VariantReading,
    ::testing::Values(ReadCase{"int42", VariantValue(42), true, "42", 42, 42.0, true, false},
                      ReadCase{"double", VariantValue(1.5), true, "1.500000", 1, 1.5, true, false},
                      ReadCase{"abc", VariantValue("abc"), true, "abc", 7, -3.25, true, false},
                      ReadCase{"false", VariantValue(false), true, "0", 0, 0.0, false, false},
                      ReadCase{"true", VariantValue(true), true, "1", 1, 1.0, true, true},
                      ReadCase{"TRUE", VariantValue("TRUE"), true, "TRUE", 7, -3.25, true, true},
                      ReadCase{"False", VariantValue("False"), true, "False", 7, -3.25, false,
                               false},
                      ReadCase{"invalid", VariantValue(), false, "", 7, -3.25, true, false},
                      ReadCase{"nullText", VariantValue(static_cast<const char*>(nullptr)), false,
                               "", 7, -3.25, true, false},
                      ReadCase{"empty", VariantValue(""), true, "", 7, -3.25, true, false},
                      ReadCase{"negative", VariantValue(-5LL), true, "-5", -5, -5.0, true, false}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.label); });

// An invalid value hands back each reader's default unchanged, and a null string default becomes
// "".
TEST(VariantValue, InvalidGivesEveryDefault) {
    VariantValue v;
    int marker = 0;
    EXPECT_EQ(v.stringValue("dflt"), "dflt");
    EXPECT_EQ(v.stringValue(nullptr), "");
    EXPECT_EQ(v.int64Value(-9), -9);
    EXPECT_EQ(v.uint64Value(9u), 9u);
    EXPECT_EQ(v.uintValue(3u), 3u);
    EXPECT_EQ(v.int8Value(-2), -2);
    EXPECT_EQ(v.int16Value(-300), -300);
    EXPECT_EQ(v.uint8Value(200), 200);
    EXPECT_EQ(v.uint16Value(60000), 60000);
    EXPECT_FLOAT_EQ(v.floatValue(2.5f), 2.5f);
    EXPECT_EQ(v.voidValue(&marker), &marker);
}

// The value 0x1234567890 is read as 64 bits and then cast. uintValue keeps 0x34567890, uint16Value
// 0x7890 and uint8Value 0x90. The largest unsigned long long survives "%llu", and 4000000000 fits
// uint32 although it exceeds int.
TEST(VariantValue, NarrowReadersKeepTheLowBits) {
    VariantValue v(0x1234567890LL);
    EXPECT_EQ(v.int64Value(0), 0x1234567890LL);
    EXPECT_EQ(v.uintValue(0), 0x34567890u);
    EXPECT_EQ(v.uint16Value(0), 0x7890);
    EXPECT_EQ(v.uint8Value(0), 0x90);
    EXPECT_EQ(VariantValue(-1).int8Value(0), -1);
    EXPECT_EQ(VariantValue(18446744073709551615ULL).toString(), "18446744073709551615");
    EXPECT_EQ(VariantValue(4000000000u).uint32Value(0), 4000000000u);
}

// At "%.6f", 1e300 takes 308 characters; setFormatted sizes the buffer from snprintf, so the whole
// text is kept and reads back equal.
TEST(VariantValue, LargeDoublesKeepTheirWholeText) {
    EXPECT_EQ(VariantValue(1e300).doubleValue(0), 1e300);
    EXPECT_EQ(VariantValue(-1.7976931348623157e308).doubleValue(0), -1.7976931348623157e308);
}

TEST(VariantValue, PointerAndStringRoundTrip) {
    int marker = 0;
    EXPECT_EQ(VariantValue(static_cast<const void*>(&marker)).voidValue(nullptr), &marker);
    EXPECT_EQ(VariantValue(std::string("hello")).stringValue(nullptr), "hello");
    EXPECT_FLOAT_EQ(VariantValue(0.25).floatValue(9.0f), 0.25f);
}

// b owns its copy of "first", so reassigning a leaves b alone. Self-assignment keeps the text.
// Assigning an invalid value, or calling freeValue, makes the value invalid, so readers return
// their defaults.
TEST(VariantValue, CopiesOwnTheirTextAndInvalidCopiesStayInvalid) {
    VariantValue a("first");
    VariantValue b(a);
    a = 5;
    EXPECT_EQ(b.toString(), "first");
    EXPECT_EQ(a.toString(), "5");
    VariantValue& self = a;
    a = self;
    EXPECT_EQ(a.toString(), "5");
    b = VariantValue();
    EXPECT_FALSE(b.isValid());
    a.freeValue();
    EXPECT_FALSE(a.isValid());
    EXPECT_EQ(a.intValue(11), 11);
}

// A null name reads as "". == ignores case and is false for null. toString puts the given
// separator between name and value, and puts nothing there when the separator is null.
TEST(Argument, NameComparisonAndText) {
    Argument arg(nullptr, VariantValue(3));
    EXPECT_EQ(arg.name(), "");
    Argument width("Width", VariantValue(640));
    EXPECT_TRUE(width == "WIDTH");
    EXPECT_FALSE(width == "Height");
    EXPECT_FALSE(width == nullptr);
    EXPECT_EQ(width.toString(), "Width=640");
    EXPECT_EQ(width.toString(": "), "Width: 640");
    EXPECT_EQ(width.toString(nullptr), "Width640");
}

// A second set under a differently cased name replaces the value but keeps the name as first
// stored.
TEST(Dictionary, SetIsCaseInsensitiveAndKeepsTheFirstName) {
    Dictionary d;
    d.set("Width", 1).set("width", 2);
    ASSERT_EQ(d.size(), 1);
    EXPECT_EQ(d[0].name(), "Width");
    EXPECT_EQ(d["WIDTH"].intValue(0), 2);
}

// By default entries are joined with ";" and name and value with "=". The two-argument form takes
// the entry separator first. An empty dictionary gives "".
TEST(Dictionary, ToStringJoinsInOrder) {
    Dictionary d;
    d.set("a", 1).set("b", 2);
    EXPECT_EQ(d.toString(), "a=1;b=2");
    EXPECT_EQ(d.toString(", ", ":"), "a:1, b:2");
    EXPECT_EQ(Dictionary().toString(), "");
    auto map = d.toStringMap();
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map["b"], "2");
}

// The const operator[] and value() return an invalid value without adding anything. The non-const
// operator[] adds an invalid entry under the name, which find then reports.
TEST(Dictionary, ReadOnlyLookupAddsNothingChangingLookupAdds) {
    Dictionary d;
    const Dictionary& ro = d;
    EXPECT_FALSE(ro["missing"].isValid());
    EXPECT_FALSE(ro.value("missing").isValid());
    EXPECT_TRUE(d.empty());
    EXPECT_FALSE(d["missing"].isValid());
    ASSERT_EQ(d.size(), 1);
    EXPECT_EQ(d.at(0).name(), "missing");
    EXPECT_TRUE(d.find("MISSING"));
    EXPECT_FALSE(d.find(nullptr));
}

// out is overwritten only when the name is found; the lookup ignores case.
TEST(Dictionary, FindValueLeavesTargetUntouchedWhenAbsent) {
    Dictionary d;
    d.set("k", "v");
    VariantValue out("keep");
    EXPECT_FALSE(d.findValue("other", out));
    EXPECT_EQ(out.toString(), "keep");
    EXPECT_TRUE(d.findValue("K", out));
    EXPECT_EQ(out.toString(), "v");
}

// Erasing by name ignores case and returns false when the name is absent. After one erase the size
// is 2, so indices -1 and 2 are rejected; the remaining entries keep their order.
TEST(Dictionary, EraseKeepsOrderAndChecksIndex) {
    Dictionary d;
    d.set("a", 1).set("b", 2).set("c", 3);
    EXPECT_TRUE(d.erase("B"));
    EXPECT_FALSE(d.erase("b"));
    EXPECT_EQ(d.toString(), "a=1;c=3");
    EXPECT_FALSE(d.erase(-1));
    EXPECT_FALSE(d.erase(2));
    EXPECT_TRUE(d.erase(0));
    EXPECT_EQ(d.toString(), "c=3");
    d.clear();
    EXPECT_TRUE(d.empty());
}

// "B" replaces b at its existing position and "c" is appended. Merging a dictionary with itself
// changes nothing.
TEST(Dictionary, MergeReplacesInPlaceAndAppendsNewNames) {
    Dictionary d;
    d.set("a", 1).set("b", 2);
    Dictionary other;
    other.set("B", 20).set("c", 30);
    d.merge(other);
    EXPECT_EQ(d.toString(), "a=1;b=20;c=30");
    d.merge(d);
    EXPECT_EQ(d.toString(), "a=1;b=20;c=30");
}

// Changing the source leaves the copy alone, and self-assignment keeps the entries. toXmlString
// gives "", and fromXmlString("<x/>") returns true while leaving the entries as they were.
TEST(Dictionary, CopiesAreIndependent) {
    Dictionary d;
    d.set("a", 1);
    Dictionary copy(d);
    d.set("a", 2);
    EXPECT_EQ(copy.toString(), "a=1");
    Dictionary& self = copy;
    copy = self;
    EXPECT_EQ(copy.toString(), "a=1");
    EXPECT_EQ(copy.toXmlString(), "");
    EXPECT_TRUE(copy.fromXmlString("<x/>"));
    EXPECT_EQ(copy.toString(), "a=1");
}

TEST(Dictionary, SettingAValueTakenFromTheSameDictionary) {
    // The new entry may move the vector; the value being copied must survive that.
    Dictionary d;
    for (int i = 0; i < 10; ++i) {
        d.set(std::to_string(i).c_str(), i);
    }
    d.set("copy", d["9"]);
    EXPECT_EQ(d["copy"].intValue(-1), 9);
}

}  // namespace
