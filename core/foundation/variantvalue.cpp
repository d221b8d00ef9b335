/*
 * Keeps each VariantValue as a heap text buffer. Assignments format numbers with snprintf or copy
 * the given text. Every reader parses that text again with sscanf or strcasecmp and returns its
 * default when the value is invalid or the text does not parse. allocValue and copyValue free the
 * old buffer first and init clears the fields, so each assignment replaces the previous state. A
 * value is valid only when mValid is set and a buffer exists.
 */
#include "core/foundation/variantvalue.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Room for any "%lld", "%llu" and "%p" text and for "%.6f" of most doubles.
constexpr int kNumberTextSize = 65;
}  // namespace

VariantValue::VariantValue() {
    init();
}
VariantValue::VariantValue(bool value) {
    *this = value;
}
VariantValue::VariantValue(int value) {
    *this = value;
}
VariantValue::VariantValue(long long value) {
    *this = value;
}
VariantValue::VariantValue(unsigned int value) {
    *this = value;
}
VariantValue::VariantValue(unsigned long long value) {
    *this = value;
}
VariantValue::VariantValue(double value) {
    *this = value;
}
VariantValue::VariantValue(const char* text) {
    *this = text;
}
VariantValue::VariantValue(const std::string& text) {
    *this = text;
}
VariantValue::VariantValue(const void* pointer) {
    *this = pointer;
}
VariantValue::VariantValue(const VariantValue& other) {
    *this = other;
}

VariantValue::~VariantValue() {
    freeValue();
}

// The early return matters because copyValue frees this buffer first and would otherwise free the
// source. mTextSize bytes are copied, terminator included. The result is valid only when the
// source was valid and the allocation succeeded.
VariantValue& VariantValue::operator=(const VariantValue& other) {
    if (this == &other) {
        return *this;
    }
    copyValue(other.mText, other.mTextSize);
    mValid = other.mValid && mText != nullptr;
    return *this;
}

// allocValue(1) yields two zeroed bytes, so "1" or "0" is always terminated.
VariantValue& VariantValue::operator=(bool value) {
    if (allocValue(1)) {
        mText[0] = value ? '1' : '0';
        mValid = true;
    }
    return *this;
}

VariantValue& VariantValue::operator=(int value) {
    // The int is widened to long long to match "%lld".
    setFormatted("%lld", static_cast<long long>(value));
    return *this;
}

VariantValue& VariantValue::operator=(long long value) {
    setFormatted("%lld", value);
    return *this;
}

VariantValue& VariantValue::operator=(unsigned int value) {
    setFormatted("%llu", static_cast<unsigned long long>(value));
    return *this;
}

VariantValue& VariantValue::operator=(unsigned long long value) {
    setFormatted("%llu", value);
    return *this;
}

VariantValue& VariantValue::operator=(double value) {
    setFormatted("%.6f", value);
    return *this;
}

// A null pointer leaves the value invalid, unlike "", which gives valid empty text.
VariantValue& VariantValue::operator=(const char* text) {
    if (text == nullptr) {
        freeValue();
        return *this;
    }
    setText(text, std::strlen(text));
    return *this;
}

VariantValue& VariantValue::operator=(const std::string& text) {
    setText(text.c_str(), text.size());
    return *this;
}

VariantValue& VariantValue::operator=(const void* pointer) {
    setFormatted("%p", pointer);
    return *this;
}

void VariantValue::freeValue() {
    std::free(mText);
    init();
}

bool VariantValue::isValid() const {
    return mValid && mText != nullptr;
}

std::string VariantValue::toString() const {
    return isValid() ? std::string(mText) : std::string();
}

std::string VariantValue::stringValue(const char* defaultValue) const {
    if (isValid()) {
        return mText;
    }
    return defaultValue != nullptr ? defaultValue : "";
}

// Only "1", "0", "true" and "false", in any case, are recognised; other text such as "yes" returns
// the default.
bool VariantValue::boolValue(bool defaultValue) const {
    if (!isValid()) {
        return defaultValue;
    }
    if (strcasecmp(mText, "1") == 0 || strcasecmp(mText, "true") == 0) {
        return true;
    }
    if (strcasecmp(mText, "0") == 0 || strcasecmp(mText, "false") == 0) {
        return false;
    }
    return defaultValue;
}

// sscanf reads a leading number and ignores the rest, so "1.500000" gives 1. Text with no leading
// number, such as "abc", gives the default.
long long VariantValue::int64Value(long long defaultValue) const {
    long long value = 0;
    if (!isValid() || std::sscanf(mText, "%lld", &value) != 1) {
        return defaultValue;
    }
    return value;
}

unsigned long long VariantValue::uint64Value(unsigned long long defaultValue) const {
    unsigned long long value = 0;
    if (!isValid() || std::sscanf(mText, "%llu", &value) != 1) {
        return defaultValue;
    }
    return value;
}

// The narrower forms keep the low bits of the 64-bit reading, as a cast does.
int VariantValue::intValue(int defaultValue) const {
    return static_cast<int>(int64Value(defaultValue));
}
int VariantValue::int32Value(int defaultValue) const {
    return intValue(defaultValue);
}
unsigned int VariantValue::uintValue(unsigned int defaultValue) const {
    return static_cast<unsigned int>(uint64Value(defaultValue));
}
unsigned int VariantValue::uint32Value(unsigned int defaultValue) const {
    return uintValue(defaultValue);
}
signed char VariantValue::int8Value(signed char defaultValue) const {
    return static_cast<signed char>(int64Value(defaultValue));
}
short VariantValue::int16Value(short defaultValue) const {
    return static_cast<short>(int64Value(defaultValue));
}
unsigned char VariantValue::uint8Value(unsigned char defaultValue) const {
    return static_cast<unsigned char>(uint64Value(defaultValue));
}
unsigned short VariantValue::uint16Value(unsigned short defaultValue) const {
    return static_cast<unsigned short>(uint64Value(defaultValue));
}

double VariantValue::doubleValue(double defaultValue) const {
    double value = 0;
    if (!isValid() || std::sscanf(mText, "%lf", &value) != 1) {
        return defaultValue;
    }
    return value;
}

// The default is widened to double and narrowed back, so a float default returns unchanged.
float VariantValue::floatValue(float defaultValue) const {
    return static_cast<float>(doubleValue(static_cast<double>(defaultValue)));
}

// Parses the "%p" text written by operator=(const void*).
const void* VariantValue::voidValue(const void* defaultValue) const {
    void* value = nullptr;
    if (!isValid() || std::sscanf(mText, "%p", &value) != 1) {
        return defaultValue;
    }
    return value;
}

void VariantValue::init() {
    mValid = false;
    mText = nullptr;
    mTextSize = 0;
}

// Allocates size+1 zeroed bytes, and mTextSize counts the terminator. INT_MAX is rejected because
// size+1 would overflow int. A failed allocation leaves the value invalid.
bool VariantValue::allocValue(int size) {
    freeValue();
    if (size < 0 || size == INT_MAX) {
        return false;
    }
    mText = static_cast<char*>(std::calloc(static_cast<size_t>(size) + 1, 1));
    if (mText == nullptr) {
        return false;
    }
    mTextSize = size + 1;
    return true;
}

// Copies exactly size bytes, so the source's mTextSize must include its terminator. mValid stays
// false here; the caller sets it.
void VariantValue::copyValue(const char* bytes, int size) {
    freeValue();
    if (bytes == nullptr || size <= 0) {
        return;
    }
    mText = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
    if (mText == nullptr) {
        return;
    }
    std::memcpy(mText, bytes, static_cast<size_t>(size));
    mTextSize = size;
}

void VariantValue::setText(const char* text, size_t length) {
    // Text longer than an int can count cannot be held; the value stays invalid.
    if (length > static_cast<size_t>(INT_MAX - 3)) {
        freeValue();
        return;
    }
    // The buffer is zero-filled, so a text with an embedded zero reads up to that zero.
    if (allocValue(static_cast<int>(length) + 2)) {
        std::memcpy(mText, text, length);
        mValid = true;
    }
}

template <typename T>
void VariantValue::setFormatted(const char* format, T value) {
    // "%.6f" of a double beyond about 1e57 needs more than the usual room (up to 317
    // characters); a cut text would read back as a different number.
    const int length = std::snprintf(nullptr, 0, format, value);
    if (length < 0) {
        freeValue();
        return;
    }
    // The buffer is never smaller than kNumberTextSize, and allocValue adds one byte for the
    // terminator. For 1e300 that means length 308 and mTextSize 309.
    if (allocValue(std::max(kNumberTextSize, length))) {
        // The write is bounded by mTextSize, terminator included, which was sized to hold the full
        // text.
        std::snprintf(mText, static_cast<size_t>(mTextSize), format, value);
        mValid = true;
    }
}
