#pragma once
// VariantValue: a loosely typed value kept as text.
//
// Setting a number, a flag or a pointer formats it into an owned, zero-terminated text
// buffer; reading parses the text back and returns the caller's default when there is no
// value or the text does not parse. A value owns its text; copies own their own. Not for
// concurrent use: one value belongs to one thread at a time.

#include <string>

class VariantValue {
public:
    VariantValue();
    VariantValue(bool value);
    VariantValue(int value);
    VariantValue(long long value);
    VariantValue(unsigned int value);
    VariantValue(unsigned long long value);
    VariantValue(double value);
    // A null text gives an invalid value.
    VariantValue(const char* text);
    VariantValue(const std::string& text);
    VariantValue(const void* pointer);
    VariantValue(const VariantValue& other);
    virtual ~VariantValue();

    VariantValue& operator=(const VariantValue& other);
    VariantValue& operator=(bool value);
    VariantValue& operator=(int value);
    VariantValue& operator=(long long value);
    VariantValue& operator=(unsigned int value);
    VariantValue& operator=(unsigned long long value);
    VariantValue& operator=(double value);
    VariantValue& operator=(const char* text);
    VariantValue& operator=(const std::string& text);
    VariantValue& operator=(const void* pointer);

    // Frees the text; the value becomes invalid.
    void freeValue();

    [[nodiscard]] bool isValid() const;
    [[nodiscard]] std::string toString() const;
    // A null default reads as an empty string.
    [[nodiscard]] std::string stringValue(const char* defaultValue) const;
    // "1"/"true" and "0"/"false" in any letter case; the default for any other text.
    [[nodiscard]] bool boolValue(bool defaultValue) const;
    [[nodiscard]] long long int64Value(long long defaultValue) const;
    [[nodiscard]] unsigned long long uint64Value(unsigned long long defaultValue) const;
    [[nodiscard]] int intValue(int defaultValue) const;
    [[nodiscard]] int int32Value(int defaultValue) const;
    [[nodiscard]] unsigned int uintValue(unsigned int defaultValue) const;
    [[nodiscard]] unsigned int uint32Value(unsigned int defaultValue) const;
    [[nodiscard]] signed char int8Value(signed char defaultValue) const;
    [[nodiscard]] short int16Value(short defaultValue) const;
    [[nodiscard]] unsigned char uint8Value(unsigned char defaultValue) const;
    [[nodiscard]] unsigned short uint16Value(unsigned short defaultValue) const;
    [[nodiscard]] double doubleValue(double defaultValue) const;
    [[nodiscard]] float floatValue(float defaultValue) const;
    [[nodiscard]] const void* voidValue(const void* defaultValue) const;

private:
    void init();
    // Frees the text, clears mValid and allocates size + 1 zero-filled bytes; false when
    // the allocation failed (the value stays invalid).
    bool allocValue(int size);
    // Frees the text, clears mValid, then keeps a copy of size bytes of bytes.
    void copyValue(const char* bytes, int size);
    void setText(const char* text, size_t length);
    template <typename T>
    void setFormatted(const char* format, T value);

    bool mValid = false;
    char* mText = nullptr;  // owned, C heap, zero-terminated
    int mTextSize = 0;
};
