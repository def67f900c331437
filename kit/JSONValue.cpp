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

struct Frame {
    bool isObject = false;
    JSONValue::Array elements;
    JSONValue::Object members;
    std::string pendingKey;
};

// Builds a JSONValue straight from nlohmann's SAX events, without an intermediate tree.
class Builder {
public:
    bool null() { return add(JSONValue()); }
    bool boolean(bool value) { return add(JSONValue(value)); }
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

    std::optional<JSONValue> result;
    std::string failure;

private:
    bool fail(std::string message) {
        if (failure.empty())
            failure = std::move(message);
        return false;
    }

    bool push(bool isObject) {
        if (stack_.size() >= JSONValue::maximumDepth)
            return fail("The given data was not valid JSON (nested too deeply).");
        stack_.push_back(Frame{isObject, {}, {}, {}});
        return true;
    }

    bool pop() {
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
        if (top.isObject)
            top.members.insert_or_assign(std::move(top.pendingKey), std::move(value));
        else
            top.elements.push_back(std::move(value));
        return true;
    }

    std::vector<Frame> stack_;
};

locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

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

const std::string* JSONValue::asString() const {
    return std::get_if<std::string>(&storage_);
}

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
    if (!parsed || !builder.result) {
        std::string message = builder.failure.empty()
                                  ? std::string("The given data was not valid JSON.")
                                  : std::move(builder.failure);
        return DecodingError{DecodingError::Kind::dataCorrupted, "", std::move(message)};
    }
    return std::move(*builder.result);
}

const JSONValue* JSONValue::member(std::string_view key) const {
    const Object* object = asObject();
    if (object == nullptr)
        return nullptr;
    const auto found = object->find(key);
    return found != object->end() ? &found->second : nullptr;
}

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

std::optional<std::string> JSONValue::stringValue() const {
    if (const std::string* text = asString())
        return *text;
    if (const auto number = asNumber())
        return numberText(*number);
    return std::nullopt;
}

bool operator==(const JSONValue& a, const JSONValue& b) {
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

std::optional<double> parseCNumber(std::string_view text) {
    if (text.empty() || isCSpace(text.front()))
        return std::nullopt;
    const std::string terminated(text);
    char* end = nullptr;
    const double value = strtod_l(terminated.c_str(), &end, cLocale());
    // An embedded NUL also stops the read short of the end.
    if (end != terminated.c_str() + terminated.size())
        return std::nullopt;
    return value;
}

} // namespace quotrix

namespace quotrix::ProfileExecutor {
namespace {

// A decimal integer with an optional sign that fits 64 bits.
std::optional<std::int64_t> parseIndex(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const std::string digits = (negative ? "-" : "") + std::string(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

bool filterMatches(const JSONValue& candidate, std::string_view value) {
    switch (candidate.kind()) {
    case JSONValue::Kind::string:
        return *candidate.asString() == value;
    case JSONValue::Kind::boolean:
        return (*candidate.asBool() ? "true" : "false") == value;
    case JSONValue::Kind::number: {
        const auto number = parseCNumber(value);
        return number && *number == *candidate.asNumber();
    }
    default:
        return false;
    }
}

double total(const JSONValue& value) {
    switch (value.kind()) {
    case JSONValue::Kind::number: {
        const double number = *value.asNumber();
        return std::isfinite(number) ? number : 0;
    }
    case JSONValue::Kind::string:
        return parseCNumber(*value.asString()).value_or(0);
    case JSONValue::Kind::array: {
        double result = 0;
        for (const JSONValue& element : *value.asArray())
            result += total(element);
        return result;
    }
    case JSONValue::Kind::object: {
        double result = 0;
        for (const auto& [key, member] : *value.asObject())
            result += total(member);
        return result;
    }
    default:
        return 0;
    }
}

// The value a path step is applied to: either a node of the caller's tree or one built by a
// wildcard step, kept alive in `built`.
class Cursor {
public:
    explicit Cursor(const JSONValue& root) : current_(&root) {}

    const JSONValue* get() const { return current_; }
    void moveTo(const JSONValue* node) { current_ = node; }
    void replace(JSONValue value) {
        built_ = std::move(value);
        current_ = &*built_;
    }

private:
    const JSONValue* current_;
    std::optional<JSONValue> built_;
};

} // namespace

std::optional<JSONValue> evaluate(std::string_view path, const JSONValue& root) {
    if (!path.starts_with("$."))
        return std::nullopt;
    Cursor cursor(root);
    bool wildcard = false;
    std::size_t at = 1;
    while (at < path.size() && cursor.get() != nullptr) {
        const JSONValue& current = *cursor.get();
        if (path[at] == '.') {
            const std::size_t start = at + 1;
            const std::size_t end = std::min(path.find_first_of(".[", start), path.size());
            const std::string_view name = path.substr(start, end - start);
            if (name.empty())
                return std::nullopt;
            at = end;
            const JSONValue::Array* elements = current.asArray();
            if (wildcard && elements != nullptr) {
                JSONValue::Array selected;
                for (const JSONValue& element : *elements)
                    if (const JSONValue* found = element.member(name))
                        selected.push_back(*found);
                cursor.replace(JSONValue(std::move(selected)));
            } else {
                cursor.moveTo(current.member(name));
            }
            continue;
        }
        if (path[at] != '[')
            return std::nullopt;
        const std::size_t close = path.find(']', at + 1);
        if (close == std::string_view::npos)
            return std::nullopt;
        const std::string_view inner = path.substr(at + 1, close - at - 1);
        at = close + 1;
        const JSONValue::Array* elements = current.asArray();

        if (inner == "*") {
            if (elements == nullptr)
                return std::nullopt;
            if (!wildcard) {
                wildcard = true;
                continue;
            }
            JSONValue::Array flattened;
            for (const JSONValue& element : *elements) {
                if (const JSONValue::Array* nested = element.asArray())
                    flattened.insert(flattened.end(), nested->begin(), nested->end());
                else
                    flattened.push_back(element);
            }
            cursor.replace(JSONValue(std::move(flattened)));
        } else if (inner.starts_with('?')) {
            if (elements == nullptr)
                return std::nullopt;
            const std::string_view condition = inner.substr(1);
            const std::size_t equals = condition.find('=');
            if (equals == std::string_view::npos)
                return std::nullopt;
            const std::string_view key = condition.substr(0, equals);
            const std::string_view value = condition.substr(equals + 1);
            const JSONValue* match = nullptr;
            for (const JSONValue& element : *elements) {
                const JSONValue* candidate = element.member(key);
                if (candidate != nullptr && filterMatches(*candidate, value)) {
                    match = &element;
                    break;
                }
            }
            if (match == nullptr)
                return std::nullopt;
            cursor.moveTo(match);
        } else {
            const auto index = parseIndex(inner);
            if (!index)
                return std::nullopt;
            if (wildcard && elements != nullptr) {
                JSONValue::Array selected;
                for (const JSONValue& element : *elements) {
                    const JSONValue::Array* nested = element.asArray();
                    if (nested != nullptr && *index >= 0 &&
                        static_cast<std::uint64_t>(*index) < nested->size())
                        selected.push_back((*nested)[static_cast<std::size_t>(*index)]);
                }
                cursor.replace(JSONValue(std::move(selected)));
            } else {
                if (elements == nullptr || *index < 0 ||
                    static_cast<std::uint64_t>(*index) >= elements->size())
                    return std::nullopt;
                cursor.moveTo(&(*elements)[static_cast<std::size_t>(*index)]);
            }
        }
    }
    if (cursor.get() == nullptr)
        return std::nullopt;
    return *cursor.get();
}

double sum(std::string_view path, const JSONValue& root) {
    const auto selected = evaluate(path, root);
    return selected ? total(*selected) : 0;
}

} // namespace quotrix::ProfileExecutor
