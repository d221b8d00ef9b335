#pragma once
// Dictionary: an ordered list of named values (Argument), names compared without regard to
// letter case; the name-based operations keep at most one entry per name. Owns its entries;
// references it hands out stay valid until the next change to the list. Not for concurrent
// use.

#include <map>
#include <string>
#include <vector>

#include "core/foundation/argument.h"
#include "core/foundation/variantvalue.h"

class Dictionary {
public:
    Dictionary();
    Dictionary(const Dictionary& other);
    Dictionary& operator=(const Dictionary& other);
    virtual ~Dictionary();

    [[nodiscard]] int size() const { return static_cast<int>(mArguments.size()); }
    [[nodiscard]] bool empty() const { return mArguments.empty(); }

    // Unchecked: callers keep 0 <= index < size(). A bounds check could only answer with a
    // made-up entry, which would hide the caller's fault instead of reporting it.
    Argument& operator[](int index) { return mArguments[static_cast<size_t>(index)]; }
    const Argument& operator[](int index) const { return mArguments[static_cast<size_t>(index)]; }
    Argument& at(int index) { return (*this)[index]; }
    const Argument& at(int index) const { return (*this)[index]; }

    // The value stored under name; appends an entry with an invalid value when there is none.
    VariantValue& operator[](const char* name) { return value(name); }
    VariantValue& value(const char* name);
    // The value stored under name, or a shared invalid value; never adds an entry.
    const VariantValue& operator[](const char* name) const { return value(name); }
    const VariantValue& value(const char* name) const;

    [[nodiscard]] bool find(const char* name) const;
    // Copies the value stored under name into value; false (value untouched) when absent.
    [[nodiscard]] bool findValue(const char* name, VariantValue& value) const;
    Dictionary& set(const char* name, const VariantValue& value);
    // Removes the first entry with that name; the others keep their order.
    bool erase(const char* name);
    bool erase(int index);
    void clear() { mArguments.clear(); }
    // Existing names take the other's value in place; new names are appended in its order.
    Dictionary& merge(const Dictionary& other);

    // toString(";", "=")
    [[nodiscard]] std::string toString() const;
    // Null separators read as empty ones.
    [[nodiscard]] std::string toString(const char* separator, const char* assign) const;
    [[nodiscard]] std::map<std::string, std::string> toStringMap() const;
    // No XML form is kept: an empty text, and reading one changes nothing.
    [[nodiscard]] std::string toXmlString() const;
    bool fromXmlString(const char* text);

private:
    std::vector<Argument>::iterator lookup(const char* name);
    std::vector<Argument>::const_iterator lookup(const char* name) const;

    std::vector<Argument> mArguments;
};
