#pragma once

#include "kit/DecodingError.h"
#include "kit/JSONValue.h"

#include <optional>
#include <string>
#include <string_view>

// Building blocks of the library's JSON decoders: reading members of a JSON object with the
// standard errors (key not found, type mismatch, data corrupted) and their coding paths.
namespace quotrix::JSONDecoding {

// "quotas" + "id" -> "quotas.id"; "" + "id" -> "id".
std::string memberPath(const std::string& parent, std::string_view key);
// "quotas" + 2 -> "quotas[2]".
std::string elementPath(const std::string& parent, std::size_t index);

DecodingError keyNotFound(const std::string& parent, std::string_view key);
// `expected` names the wanted type: "String", "Double", "Bool", "Int", "Array", "Object".
DecodingError typeMismatch(const std::string& path, std::string_view expected,
                           const JSONValue& found);
DecodingError dataCorrupted(const std::string& path, std::string message);
// "Cannot initialize <type> from invalid String value <text>".
DecodingError invalidEnumeration(const std::string& path, std::string_view type,
                                 std::string_view text);

// The document itself must be an object.
Decoded<const JSONValue::Object*> object(const JSONValue& value, const std::string& path);

// A required member, present and not null; null is a type mismatch against `expected`.
Decoded<const JSONValue*> required(const JSONValue::Object& object, std::string_view key,
                                   const std::string& parent, std::string_view expected);
// An optional member: nullptr when missing or null.
const JSONValue* optional(const JSONValue::Object& object, std::string_view key);

Decoded<std::string> string(const JSONValue& value, const std::string& path);
Decoded<double> number(const JSONValue& value, const std::string& path);
Decoded<bool> boolean(const JSONValue& value, const std::string& path);
// An integral number that fits 64 bits.
Decoded<long long> integer(const JSONValue& value, const std::string& path);
Decoded<const JSONValue::Array*> array(const JSONValue& value, const std::string& path);

Decoded<std::string> requiredString(const JSONValue::Object& object, std::string_view key,
                                    const std::string& parent);
Decoded<std::optional<std::string>> optionalString(const JSONValue::Object& object,
                                                   std::string_view key, const std::string& parent);

} // namespace quotrix::JSONDecoding
