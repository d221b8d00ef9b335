#include "core/foundation/dictionary.h"

#include <algorithm>

namespace {
// What the read-only lookups answer for an absent name.
const VariantValue gEmptyValue;

constexpr size_t kReservedEntries = 10;
}  // namespace

Dictionary::Dictionary() {
    mArguments.reserve(kReservedEntries);
}

Dictionary::Dictionary(const Dictionary& other) : Dictionary() {
    *this = other;
}

Dictionary& Dictionary::operator=(const Dictionary& other) {
    if (this != &other) {
        mArguments = other.mArguments;
    }
    return *this;
}

Dictionary::~Dictionary() = default;

VariantValue& Dictionary::value(const char* name) {
    auto it = lookup(name);
    if (it != mArguments.end()) {
        return it->value();
    }
    mArguments.emplace_back(name, VariantValue());
    return mArguments.back().value();
}

const VariantValue& Dictionary::value(const char* name) const {
    auto it = lookup(name);
    return it != mArguments.end() ? it->value() : gEmptyValue;
}

bool Dictionary::find(const char* name) const {
    return lookup(name) != mArguments.end();
}

bool Dictionary::findValue(const char* name, VariantValue& value) const {
    auto it = lookup(name);
    if (it == mArguments.end()) {
        return false;
    }
    value = it->value();
    return true;
}

Dictionary& Dictionary::set(const char* name, const VariantValue& value) {
    // Appending in one step keeps a value that lives in this dictionary valid while it is
    // copied (a lookup that appends first could move it).
    auto it = lookup(name);
    if (it != mArguments.end()) {
        it->value() = value;
    } else {
        mArguments.emplace_back(name, value);
    }
    return *this;
}

bool Dictionary::erase(const char* name) {
    auto it = lookup(name);
    if (it == mArguments.end()) {
        return false;
    }
    mArguments.erase(it);
    return true;
}

bool Dictionary::erase(int index) {
    if (index < 0 || index >= size()) {
        return false;
    }
    mArguments.erase(mArguments.begin() + index);
    return true;
}

Dictionary& Dictionary::merge(const Dictionary& other) {
    if (this == &other) {
        return *this;  // every name already holds its own value
    }
    for (const Argument& argument : other.mArguments) {
        set(argument.name().c_str(), argument.value());
    }
    return *this;
}

std::string Dictionary::toString() const {
    return toString(";", "=");
}

std::string Dictionary::toString(const char* separator, const char* assign) const {
    std::string text;
    for (size_t i = 0; i < mArguments.size(); ++i) {
        if (i > 0 && separator != nullptr) {
            text += separator;
        }
        text += mArguments[i].toString(assign);
    }
    return text;
}

std::map<std::string, std::string> Dictionary::toStringMap() const {
    std::map<std::string, std::string> map;
    for (const Argument& argument : mArguments) {
        map[argument.name()] = argument.value().stringValue("");
    }
    return map;
}

std::string Dictionary::toXmlString() const {
    return std::string();
}

bool Dictionary::fromXmlString(const char* /*text*/) {
    return true;
}

std::vector<Argument>::iterator Dictionary::lookup(const char* name) {
    return std::find_if(mArguments.begin(), mArguments.end(),
                        [name](const Argument& argument) { return argument == name; });
}

std::vector<Argument>::const_iterator Dictionary::lookup(const char* name) const {
    return std::find_if(mArguments.begin(), mArguments.end(),
                        [name](const Argument& argument) { return argument == name; });
}
