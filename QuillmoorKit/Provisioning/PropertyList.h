#pragma once

#include "Platform/Core/Error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class PropertyListError : public Error {
public:
    using Error::Error;
};

// A property-list value read from Apple's XML or binary ("bplist00") encoding.
struct PropertyList {
    enum class Type { dictionary, array, string, integer, real, boolean, date, data };

    Type type = Type::string;
    std::string text; // string (UTF-8), data (bytes), date (as written in XML)
    int64_t integer = 0;
    double real = 0; // real; date as seconds since 2001 in the binary form
    bool boolean = false;
    // A dictionary's keys and their values, in stored order (two lists: a pair can't hold this
    // type before it is complete).
    std::vector<std::string> keys;
    std::vector<PropertyList> values;
    std::vector<PropertyList> elements; // array

    // The value of a dictionary's key, or null.
    const PropertyList* value(std::string_view key) const;

    // Fails with PropertyListError on anything but a well-formed XML or binary property list, on
    // nesting deeper than 128 levels and on binary lists that expand beyond 262144 values.
    static PropertyList parse(std::string_view bytes);
};

}
