#pragma once
// Argument: a named VariantValue. Owns copies of its name and value; not for concurrent use.

#include <string>

#include "core/foundation/variantvalue.h"

class Argument {
public:
    // A null name becomes an empty name.
    Argument(const char* name, const VariantValue& value);
    Argument(const Argument& other) = default;
    Argument& operator=(const Argument& other) = default;
    virtual ~Argument();

    std::string& name() { return mName; }
    const std::string& name() const { return mName; }
    VariantValue& value() { return mValue; }
    const VariantValue& value() const { return mValue; }

    // True when name is not null and equals this argument's name in any letter case.
    [[nodiscard]] bool operator==(const char* name) const;

    // name=value
    [[nodiscard]] std::string toString() const;
    // name, separator, value; a null separator reads as an empty one.
    [[nodiscard]] std::string toString(const char* separator) const;

private:
    std::string mName;
    VariantValue mValue;
};
