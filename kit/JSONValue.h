#pragma once

#include "kit/DecodingError.h"

#include <concepts>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quotrix {

// An immutable JSON value: bool, number (always a 64-bit double), string, array, object
// (member order not kept) or null. Arrays and objects are shared immutable nodes, so copies
// are cheap. Two values are equal when they have the same kind and equal payloads.
class JSONValue {
public:
    enum class Kind { boolean, number, string, array, object, null };
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue, std::less<>>;

    // Documents nested deeper than this are refused by `parse`.
    static constexpr std::size_t maximumDepth = 512;

    JSONValue() = default;
    JSONValue(std::nullptr_t) {}
    JSONValue(bool value) : storage_(value) {}
    JSONValue(double value) : storage_(value) {}
    template <std::integral Integer>
        requires(!std::same_as<Integer, bool>)
    JSONValue(Integer value) : storage_(static_cast<double>(value)) {}
    JSONValue(const char* text) : storage_(std::string(text)) {}
    JSONValue(std::string text) : storage_(std::move(text)) {}
    JSONValue(std::string_view text) : storage_(std::string(text)) {}
    JSONValue(Array elements) : storage_(std::make_shared<const Array>(std::move(elements))) {}
    JSONValue(Object members) : storage_(std::make_shared<const Object>(std::move(members))) {}

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    bool isNull() const { return kind() == Kind::null; }

    // The payload of one kind, or no value / nullptr for every other kind.
    std::optional<bool> asBool() const;
    std::optional<double> asNumber() const;
    const std::string* asString() const;
    const Array* asArray() const;
    const Object* asObject() const;

    // Decodes any JSON text (RFC 8259), a bare scalar at the top level included. A number
    // beyond the range of a double fails with "unrepresentable JSON".
    static Decoded<JSONValue> parse(std::string_view data);

    // The member of an object, or nullptr for a missing key or a value that is no object.
    const JSONValue* member(std::string_view key) const;

    // A finite number: a number as it is, or a string trimmed of spaces and tabs and read whole
    // by the C `strtod` rules in the C locale.
    std::optional<double> numberValue() const;

    // A string as it is; an integral number as its decimal digits, any other number as the
    // shortest text that reads back exactly.
    std::optional<std::string> stringValue() const;

    friend bool operator==(const JSONValue& a, const JSONValue& b);

private:
    std::variant<bool, double, std::string, std::shared_ptr<const Array>,
                 std::shared_ptr<const Object>, std::monostate>
        storage_{std::monostate{}};
};

// The whole text read as a double by the C `strtod` rules in the C locale, whatever the
// process locale: sign, decimal or hexadecimal digits, fraction, exponent, "inf", "infinity"
// and "nan" in any case. No trimming: leading white space or trailing characters give no value.
// An overflowing text reads as an infinity.
std::optional<double> parseCNumber(std::string_view text);

} // namespace quotrix
