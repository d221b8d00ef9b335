#include "core/foundation/argument.h"

#include <strings.h>

Argument::Argument(const char* name, const VariantValue& value)
    : mName(name != nullptr ? name : ""), mValue(value) {}

Argument::~Argument() = default;

bool Argument::operator==(const char* name) const {
    return name != nullptr && strcasecmp(mName.c_str(), name) == 0;
}

std::string Argument::toString() const {
    return toString("=");
}

std::string Argument::toString(const char* separator) const {
    std::string text = mName;
    if (separator != nullptr) {
        text += separator;
    }
    text += mValue.toString();
    return text;
}
