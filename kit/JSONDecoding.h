#pragma once

#include "kit/DecodingError.h"
#include "kit/JSONValue.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Reads string members into their fields, in order; the first problem is the error.
using StringFields = std::initializer_list<std::pair<std::string_view, std::string*>>;
using OptionalStringFields =
    std::initializer_list<std::pair<std::string_view, std::optional<std::string>*>>;
std::optional<DecodingError> requiredStrings(const JSONValue::Object& object,
                                             const std::string& parent, StringFields fields);
std::optional<DecodingError> optionalStrings(const JSONValue::Object& object,
                                             const std::string& parent,
                                             OptionalStringFields fields);

// Every element of an array decoded with `decodeElement(value, path)`.
template <typename Element, typename Decoder>
Decoded<std::vector<Element>> arrayOf(const JSONValue& value, const std::string& path,
                                      Decoder decodeElement) {
    const auto elements = array(value, path);
    if (!elements)
        return elements.error();
    std::vector<Element> result;
    result.reserve((*elements)->size());
    for (std::size_t index = 0; index < (*elements)->size(); ++index) {
        auto element = decodeElement((**elements)[index], elementPath(path, index));
        if (!element)
            return element.error();
        result.push_back(std::move(element).value());
    }
    return result;
}

} // namespace quotrix::JSONDecoding
