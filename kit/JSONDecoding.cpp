/*
 * Turns parsed JSON values into typed C++ values, or into a DecodingError carrying the path of the
 * offending member. Presence is settled first by required and optional, then string, number,
 * boolean and the other converters check the kind. The combined readers such as requiredString
 * chain the two and extend the caller's path with memberPath. Nothing here throws on bad input by
 * itself: failures travel back as return values, so a caller has to test a result before using it.
 * Pointers handed out borrow from the JSON tree passed in.
 */
#include "kit/JSONDecoding.h"

#include <cmath>

namespace quotrix::JSONDecoding {
namespace {

// The article is part of the phrase because typeMismatch puts it straight after "but found". The
// switch has no default, and the final return covers a value outside the enumerators.
std::string_view kindName(JSONValue::Kind kind) {
    switch (kind) {
    case JSONValue::Kind::boolean:
        return "a boolean";
    case JSONValue::Kind::number:
        return "a number";
    case JSONValue::Kind::string:
        return "a string";
    case JSONValue::Kind::array:
        return "an array";
    case JSONValue::Kind::object:
        return "an object";
    case JSONValue::Kind::null:
        return "null";
    }
    return "an unknown value";
}

} // namespace

// The key is appended unescaped, so a key that itself holds a dot looks like two levels in the
// path.
std::string memberPath(const std::string& parent, std::string_view key) {
    return parent.empty() ? std::string(key) : parent + "." + std::string(key);
}

// An empty parent gives a bare index, so element 2 of a top-level array is "[2]".
std::string elementPath(const std::string& parent, std::size_t index) {
    return parent + "[" + std::to_string(index) + "]";
}

// The path leads to the absent member, not to its parent: parent "quotas" and key "id" give the
// path "quotas.id", while the message names just "id".
DecodingError keyNotFound(const std::string& parent, std::string_view key) {
    return {DecodingError::Kind::keyNotFound, memberPath(parent, key),
            "No value associated with key \"" + std::string(key) + "\"."};
}

// The message tells the kind of the value found, not its content: a number where text was wanted
// reads "Expected to decode String but found a number instead."
DecodingError typeMismatch(const std::string& path, std::string_view expected,
                           const JSONValue& found) {
    return {DecodingError::Kind::typeMismatch, path,
            "Expected to decode " + std::string(expected) + " but found " +
                std::string(kindName(found.kind())) + " instead."};
}

DecodingError dataCorrupted(const std::string& path, std::string message) {
    return {DecodingError::Kind::dataCorrupted, path, std::move(message)};
}

// Unlike typeMismatch, this copies the rejected text into the message.
DecodingError invalidEnumeration(const std::string& path, std::string_view type,
                                 std::string_view text) {
    return dataCorrupted(path, "Cannot initialize " + std::string(type) +
                                   " from invalid String value " + std::string(text));
}

// The pointer refers into the value's own storage, so the tree must outlive its use.
Decoded<const JSONValue::Object*> object(const JSONValue& value, const std::string& path) {
    if (const JSONValue::Object* members = value.asObject())
        return members;
    return typeMismatch(path, "Object", value);
}

// Missing and null are told apart here: the first is keyNotFound, the second a typeMismatch. The
// kind of a non-null member is not checked; `expected` merely words the error for null.
Decoded<const JSONValue*> required(const JSONValue::Object& object, std::string_view key,
                                   const std::string& parent, std::string_view expected) {
    const auto found = object.find(key);
    if (found == object.end())
        return keyNotFound(parent, key);
    if (found->second.isNull())
        return typeMismatch(memberPath(parent, key), expected, found->second);
    return &found->second;
}

// The kind goes unchecked, so a caller must still convert the result and handle a wrong type.
const JSONValue* optional(const JSONValue::Object& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || found->second.isNull())
        return nullptr;
    return &found->second;
}

// Strict, unlike JSONValue::stringValue: a number is an error here and is not turned into text.
Decoded<std::string> string(const JSONValue& value, const std::string& path) {
    if (const std::string* text = value.asString())
        return *text;
    return typeMismatch(path, "String", value);
}

// Text such as "12" is a mismatch here, whereas JSONValue::numberValue would read it as 12.
Decoded<double> number(const JSONValue& value, const std::string& path) {
    if (const auto result = value.asNumber())
        return *result;
    return typeMismatch(path, "Double", value);
}

Decoded<bool> boolean(const JSONValue& value, const std::string& path) {
    if (const auto result = value.asBool())
        return *result;
    return typeMismatch(path, "Bool", value);
}

// A wrong kind is a typeMismatch, but a number with a fraction or out of range is dataCorrupted:
// 1e3 gives 1000 and 2.5 is refused. NaN fails as well, since it is unequal to its own truncation.
Decoded<long long> integer(const JSONValue& value, const std::string& path) {
    const auto result = value.asNumber();
    if (!result)
        return typeMismatch(path, "Int", value);
    // Bounds are 2^63, exactly representable; the upper one itself does not fit.
    if (*result != std::trunc(*result) || *result < -9223372036854775808.0 ||
        *result >= 9223372036854775808.0)
        return dataCorrupted(path, "Parsed JSON number <" + *value.stringValue() +
                                       "> does not fit in Int.");
    // The checks above must come first, because converting a double outside the target range is
    // undefined behaviour.
    return static_cast<long long>(*result);
}

Decoded<const JSONValue::Array*> array(const JSONValue& value, const std::string& path) {
    if (const JSONValue::Array* elements = value.asArray())
        return elements;
    return typeMismatch(path, "Array", value);
}

// By the time string runs, missing and null have been reported, so it can fail just for a wrong
// kind. The double dereference goes through the result and then the borrowed pointer.
Decoded<std::string> requiredString(const JSONValue::Object& object, std::string_view key,
                                    const std::string& parent) {
    const auto value = required(object, key, parent, "String");
    if (!value)
        return value.error();
    return string(**value, memberPath(parent, key));
}

// Three outcomes: missing or null succeeds with an empty optional, text succeeds with a value, and
// another kind is an error rather than being treated as absent.
Decoded<std::optional<std::string>>
optionalString(const JSONValue::Object& object, std::string_view key, const std::string& parent) {
    const JSONValue* value = optional(object, key);
    if (value == nullptr)
        return std::optional<std::string>();
    auto text = string(*value, memberPath(parent, key));
    if (!text)
        return text.error();
    return std::optional<std::string>(std::move(text).value());
}

// An empty return means success. Fields are written as they are read, so with a, b and c where b
// is missing, a is already assigned and c untouched; discard the target on an error. Target
// pointers must not be null.
std::optional<DecodingError> requiredStrings(const JSONValue::Object& object,
                                             const std::string& parent, StringFields fields) {
    for (const auto& [key, target] : fields) {
        auto text = requiredString(object, key, parent);
        if (!text)
            return text.error();
        *target = std::move(text).value();
    }
    return std::nullopt;
}

// A missing or null member overwrites its target with an empty optional, so a default stored there
// beforehand does not survive.
std::optional<DecodingError> optionalStrings(const JSONValue::Object& object,
                                             const std::string& parent,
                                             OptionalStringFields fields) {
    for (const auto& [key, target] : fields) {
        auto text = optionalString(object, key, parent);
        if (!text)
            return text.error();
        *target = std::move(text).value();
    }
    return std::nullopt;
}

} // namespace quotrix::JSONDecoding
