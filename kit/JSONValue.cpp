/*
 * Parses JSON text into JSONValue trees and gives access to them, both strictly by kind (the as...
 * methods) and leniently (numberValue and stringValue). During a parse, nlohmann calls Builder for
 * each event; open containers sit on a stack of frames, and a finished value goes into the frame
 * below or becomes the result. Numbers are held as double whatever their spelling. Text-to-number
 * conversion goes through parseCNumber, which ignores the process locale.
 */
#include "kit/JSONValue.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <nlohmann/json.hpp>

namespace quotrix {
namespace {

// nlohmann's exception id for a number that does not fit a double.
constexpr int numberOverflowID = 406;

// One array or object still being read. isObject tells which of elements and members is in use.
struct Frame {
    bool isObject = false;
    JSONValue::Array elements;
    JSONValue::Object members;
    std::string pendingKey;
};

// Builds a JSONValue straight from nlohmann's SAX events, without an intermediate tree.
class Builder {
public:
    // Like the other event handlers, returns true to go on and false to make the parser stop.
    bool null() { return add(JSONValue()); }
    bool boolean(bool value) { return add(JSONValue(value)); }
    // Integers beyond 2^53 can lose precision here: 9007199254740993 becomes 9007199254740992.
    bool number_integer(std::int64_t value) { return add(JSONValue(static_cast<double>(value))); }
    bool number_unsigned(std::uint64_t value) { return add(JSONValue(static_cast<double>(value))); }
    bool number_float(double value, const std::string&) {
        if (!std::isfinite(value))
            return fail("unrepresentable JSON");
        return add(JSONValue(value));
    }
    bool string(std::string& value) { return add(JSONValue(std::move(value))); }
    bool binary(std::vector<std::uint8_t>&) { return fail("unrepresentable JSON"); }
    bool start_object(std::size_t) { return push(true); }
    // The key waits in its object's frame until the value is complete. In {"a":{"b":1}}, "a" stays
    // in the outer frame while the inner one is filled.
    bool key(std::string& key) {
        stack_.back().pendingKey = std::move(key);
        return true;
    }
    bool end_object() { return pop(); }
    bool start_array(std::size_t) { return push(false); }
    bool end_array() { return pop(); }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& error) {
        // The token the parser stopped at is left out: the document may hold a secret.
        if (error.id == numberOverflowID)
            return fail("unrepresentable JSON");
        return fail("The given data was not valid JSON (at byte " + std::to_string(position) +
                    ").");
    }

    // Set once the outermost value is complete, which can happen before the parser finds an error
    // behind it.
    std::optional<JSONValue> result;
    std::string failure;

private:
    // Keeps the first message and returns false, so that a handler can report and stop in one
    // statement.
    bool fail(std::string message) {
        if (failure.empty())
            failure = std::move(message);
        return false;
    }

    bool push(bool isObject) {
        // Tested before pushing, so at most maximumDepth containers are open at once. This also
        // bounds the recursion of code that later walks the parsed tree.
        if (stack_.size() >= JSONValue::maximumDepth)
            return fail("The given data was not valid JSON (nested too deeply).");
        stack_.push_back(Frame{isObject, {}, {}, {}});
        return true;
    }

    bool pop() {
        // The frame is moved out and removed before add runs, since add must see the parent on
        // top, or an empty stack for the outermost value.
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        if (frame.isObject)
            return add(JSONValue(std::move(frame.members)));
        return add(JSONValue(std::move(frame.elements)));
    }

    bool add(JSONValue value) {
        if (stack_.empty()) {
            result = std::move(value);
            return true;
        }
        Frame& top = stack_.back();
        // With a repeated key the last value wins: {"a":1,"a":2} keeps 2.
        if (top.isObject)
            top.members.insert_or_assign(std::move(top.pendingKey), std::move(value));
        else
            top.elements.push_back(std::move(value));
        return true;
    }

    std::vector<Frame> stack_;
};

// Created once, on first use, and kept for the life of the process. It fixes the decimal point as
// "." whatever locale the program has set.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Returns a view into `text`. Line breaks are not trimmed, so a number followed by one is later
// refused by parseCNumber.
std::string_view trimSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Gives 42 for 42.0, 0.1 for 0.1, and 100000000000000000000 for 1e20. The buffer has room for the
// longest case, a sign and the 309 digits of the largest double.
std::string numberText(double number) {
    std::array<char, 400> buffer{};
    const double rounded = std::round(number);
    if (number == rounded && std::fabs(number) < 9223372036854775808.0) {
        const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                                static_cast<std::int64_t>(rounded));
        return std::string(buffer.data(), end);
    }
    // Integral numbers beyond 64 bits are written out in full; others in shortest round-trip form.
    const auto format = number == rounded ? std::chars_format::fixed : std::chars_format::general;
    const auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), number, format);
    return std::string(buffer.data(), end);
}

} // namespace

std::optional<bool> JSONValue::asBool() const {
    if (const bool* value = std::get_if<bool>(&storage_))
        return *value;
    return std::nullopt;
}

std::optional<double> JSONValue::asNumber() const {
    if (const double* value = std::get_if<double>(&storage_))
        return *value;
    return std::nullopt;
}

// Points into this value, so it must not be used after the value is changed or destroyed.
const std::string* JSONValue::asString() const {
    return std::get_if<std::string>(&storage_);
}

// The array lives in a shared immutable node, so copies of a value share it instead of duplicating
// the elements.
const JSONValue::Array* JSONValue::asArray() const {
    const auto* node = std::get_if<std::shared_ptr<const Array>>(&storage_);
    return node != nullptr ? node->get() : nullptr;
}

const JSONValue::Object* JSONValue::asObject() const {
    const auto* node = std::get_if<std::shared_ptr<const Object>>(&storage_);
    return node != nullptr ? node->get() : nullptr;
}

Decoded<JSONValue> JSONValue::parse(std::string_view data) {
    Builder builder;
    const bool parsed = nlohmann::json::sax_parse(data, &builder);
    // Both tests count: for "1 2" the result already holds 1 when the trailing text makes the
    // parse fail.
    if (!parsed || !builder.result) {
        std::string message = builder.failure.empty()
                                  ? std::string("The given data was not valid JSON.")
                                  : std::move(builder.failure);
        return DecodingError{DecodingError::Kind::dataCorrupted, "", std::move(message)};
    }
    return std::move(*builder.result);
}

// A member that is present but null gives a pointer to a null value; nullptr means that the key is
// absent or this is not an object.
const JSONValue* JSONValue::member(std::string_view key) const {
    const Object* object = asObject();
    if (object == nullptr)
        return nullptr;
    const auto found = object->find(key);
    return found != object->end() ? &found->second : nullptr;
}

// Accepts numbers and text that is wholly a number: " 12.5 " gives 12.5, while "12px" and blank
// text give nothing. The finite check on text is needed because strtod also reads words such as
// "inf".
std::optional<double> JSONValue::numberValue() const {
    if (const auto number = asNumber())
        return std::isfinite(*number) ? number : std::nullopt;
    const std::string* text = asString();
    if (text == nullptr)
        return std::nullopt;
    const std::string_view trimmed = trimSpacesAndTabs(*text);
    if (trimmed.empty())
        return std::nullopt;
    const auto number = parseCNumber(trimmed);
    if (!number || !std::isfinite(*number))
        return std::nullopt;
    return number;
}

// Text is returned unchanged and numbers are formatted; booleans, null, arrays and objects give no
// value.
std::optional<std::string> JSONValue::stringValue() const {
    if (const std::string* text = asString())
        return *text;
    if (const auto number = asNumber())
        return numberText(*number);
    return std::nullopt;
}

bool operator==(const JSONValue& a, const JSONValue& b) {
    // Different kinds are unequal, so the number 1 is not the string "1". This also guarantees
    // that std::get below finds the same alternative and does not throw.
    if (a.storage_.index() != b.storage_.index())
        return false;
    return std::visit(
        [&b](const auto& left) {
            using Alternative = std::decay_t<decltype(left)>;
            const Alternative& right = std::get<Alternative>(b.storage_);
            // Arrays and objects compare by content, not by node identity.
            if constexpr (std::is_same_v<Alternative, std::shared_ptr<const JSONValue::Array>> ||
                          std::is_same_v<Alternative, std::shared_ptr<const JSONValue::Object>>)
                return left == right || *left == *right;
            else
                return left == right;
        },
        a.storage_);
}

// The whole text must be one number. Leading white space is refused up front because strtod would
// skip it. Hexadecimal such as "0x10" is accepted as 16, and an overflowing number comes back as
// an infinity, so callers that need a finite value check for themselves.
std::optional<double> parseCNumber(std::string_view text) {
    if (text.empty() || isCSpace(text.front()))
        return std::nullopt;
    // strtod needs a terminating NUL, which a string_view does not promise.
    const std::string terminated(text);
    char* end = nullptr;
    const double value = strtod_l(terminated.c_str(), &end, cLocale());
    // An embedded NUL also stops the read short of the end.
    if (end != terminated.c_str() + terminated.size())
        return std::nullopt;
    return value;
}

} // namespace quotrix
