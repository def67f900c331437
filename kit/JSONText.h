#pragma once

#include "kit/JSONValue.h"
#include "kit/Result.h"

#include <string>

// Writing a JSON value as compact UTF-8 text.
namespace quotrix {

enum class JSONWriteError {
    invalidUTF8,     // a string or key is not valid UTF-8
    nonFiniteNumber, // JSON has no form for NaN or an infinity
};

// Compact text without insignificant white space. An integral number within the 64-bit range
// is written without a fraction (100, not 100.0); any other number in the shortest form that
// reads back exactly.
Result<std::string, JSONWriteError> compactJSONText(const JSONValue& value);

} // namespace quotrix
