/*
 * Serializes a JSONValue by copying it into an nlohmann tree and dumping that. Failures inside
 * arise as exceptions, and compactJSONText turns the two expected ones into error codes.
 */
#include "kit/JSONText.h"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace quotrix {
namespace {

// 2^63: the first double beyond the signed 64-bit range.
constexpr double int64Bound = 9223372036854775808.0;

// Thrown from any depth of toNlohmann to abandon the recursion, and caught in compactJSONText.
struct NonFinite {};

nlohmann::json toNlohmann(const JSONValue& value) {
    switch (value.kind()) {
    case JSONValue::Kind::boolean:
        return *value.asBool();
    case JSONValue::Kind::number: {
        const double number = *value.asNumber();
        // Checked here because nlohmann would write NaN or an infinity as null without an error.
        if (!std::isfinite(number))
            throw NonFinite{};
        // As a double, 100 would be dumped as 100.0. The upper bound is exclusive because 2^63
        // itself does not fit the cast.
        if (number == std::trunc(number) && number >= -int64Bound && number < int64Bound)
            return static_cast<std::int64_t>(number);
        return number;
    }
    case JSONValue::Kind::string:
        return *value.asString();
    case JSONValue::Kind::array: {
        // Created explicitly so that an empty array is written as [] and not null; the object
        // below likewise.
        nlohmann::json array = nlohmann::json::array();
        for (const JSONValue& element : *value.asArray())
            array.push_back(toNlohmann(element));
        return array;
    }
    case JSONValue::Kind::object: {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [key, member] : *value.asObject())
            object[key] = toNlohmann(member);
        return object;
    }
    case JSONValue::Kind::null:
        break;
    }
    return nullptr;
}

} // namespace

Result<std::string, JSONWriteError> compactJSONText(const JSONValue& value) {
    try {
        // An indent of -1 gives one line, false keeps non-ASCII characters unescaped, and strict
        // makes invalid UTF-8 throw.
        return toNlohmann(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const NonFinite&) {
        return JSONWriteError::nonFiniteNumber;
    } catch (const nlohmann::json::type_error&) {
        // dump's only type error is a string or key that is not valid UTF-8.
        return JSONWriteError::invalidUTF8;
    }
}

} // namespace quotrix
