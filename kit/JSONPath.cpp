/*
 * Walks a JSON tree along a textual path and returns a copy of what it selects, or adds up the
 * numbers in it. The evaluate loop alternates between nextStep, which parses one step, and an
 * apply function, which moves the shared Cursor. Before a wildcard the cursor points into the
 * caller's tree; afterwards, steps that map over elements build a new array that the cursor owns.
 * A null cursor node ends the walk with no value.
 */
#include "kit/JSONPath.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace quotrix::ProfileExecutor {
namespace {

// The views point into the path given to evaluate, so that text must outlive the step. Fields a
// kind does not use keep their defaults.
struct Step {
    enum class Kind { member, wildcard, filter, index };
    Kind kind = Kind::member;
    std::string_view name{};        // member name, or the filter's key
    std::string_view filterValue{}; // the text after "=" of a filter
    std::int64_t index = 0;
};

// A decimal integer with an optional sign that fits 64 bits.
std::optional<std::int64_t> parseIndex(std::string_view text) {
    // std::from_chars takes a minus but no plus, so the sign is stripped here and a minus put back
    // later.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Also refuses a lone sign and a second one: "+-3" leaves "-3", which is not all digits.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // The minus is restored before converting so that -9223372036854775808 fits; its digits alone
    // would overflow.
    const std::string digits = (negative ? "-" : "") + std::string(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// Reads the step that starts at `at` and moves `at` past it; no value for a malformed step.
std::optional<Step> nextStep(std::string_view path, std::size_t& at) {
    // `at` must be inside the path, which the loop in evaluate guarantees. For "$.a[0]" the first
    // call starts at 1, yields the name "a" and leaves `at` at 3, on the bracket.
    if (path[at] == '.') {
        const std::size_t start = at + 1;
        const std::size_t end = std::min(path.find_first_of(".[", start), path.size());
        at = end;
        // An empty name is malformed, as in "$..a" or a path that ends in a dot.
        if (end == start)
            return std::nullopt;
        return Step{.kind = Step::Kind::member, .name = path.substr(start, end - start)};
    }
    if (path[at] != '[')
        return std::nullopt;
    // The first closing bracket ends the step, so a filter value can hold dots and "[" but not
    // "]".
    const std::size_t close = path.find(']', at + 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    const std::string_view inner = path.substr(at + 1, close - at - 1);
    at = close + 1;
    if (inner == "*")
        return Step{.kind = Step::Kind::wildcard};
    if (inner.starts_with('?')) {
        const std::string_view condition = inner.substr(1);
        // The first "=" splits, so "[?k=a=b]" compares member k with "a=b". Quotes are not
        // stripped and would be compared as part of the value.
        const std::size_t equals = condition.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        return Step{.kind = Step::Kind::filter,
                    .name = condition.substr(0, equals),
                    .filterValue = condition.substr(equals + 1)};
    }
    const auto index = parseIndex(inner);
    if (!index)
        return std::nullopt;
    return Step{.kind = Step::Kind::index, .index = *index};
}

// The member's kind decides how the filter text is read. The number 5 matches "5" and "5.0", but
// the string "5" matches just "5". Null, arrays and objects do not match.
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

// Recurses through arrays and objects, so {"used": 3, "limit": "4"} totals 7. Text counts when the
// whole of it is a number; other text, booleans and null add 0.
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

// Where evaluation stands: a node of the caller's tree or one built by a step after a
// wildcard (kept alive here), and whether a wildcard has been applied. A null node means the
// path selects nothing.
class Cursor {
public:
    explicit Cursor(const JSONValue& root) : current_(&root) {}

    const JSONValue* get() const { return current_; }
    // Leaves built_ alone, so a node inside the built array stays valid after the move.
    void moveTo(const JSONValue* node) { current_ = node; }
    // Assigning destroys the previously built tree, so current_ is repointed at once. Callers must
    // finish reading the old node and pass a value that holds copies, not references into it.
    void replace(JSONValue value) {
        built_ = std::move(value);
        current_ = &*built_;
    }

    // Stays set for the rest of the path once a wildcard has been seen.
    bool wildcard = false;

private:
    const JSONValue* current_;
    std::optional<JSONValue> built_;
};

// After a wildcard, elements without the member are skipped, so "$.a[*].id" over
// [{"id":1},{},{"id":3}] gives [1,3] and positions shift. Otherwise it is a plain lookup, which
// yields null for anything but an object.
void applyMember(Cursor& cursor, std::string_view name) {
    const JSONValue& current = *cursor.get();
    const JSONValue::Array* elements = current.asArray();
    if (!cursor.wildcard || elements == nullptr)
        return cursor.moveTo(current.member(name));
    JSONValue::Array selected;
    for (const JSONValue& element : *elements)
        if (const JSONValue* found = element.member(name))
            selected.push_back(*found);
    cursor.replace(JSONValue(std::move(selected)));
}

// The first wildcard just sets the flag, as the node is already the array to map over. A later one
// flattens: after "$.a[*].b" has given [[1,2],[3]], "[*]" makes it [1,2,3]. Elements that are not
// arrays are kept.
void applyWildcard(Cursor& cursor) {
    const JSONValue::Array* elements = cursor.get()->asArray();
    if (elements == nullptr)
        return cursor.moveTo(nullptr);
    if (!cursor.wildcard) {
        cursor.wildcard = true;
        return;
    }
    JSONValue::Array flattened;
    for (const JSONValue& element : *elements) {
        if (const JSONValue::Array* nested = element.asArray())
            flattened.insert(flattened.end(), nested->begin(), nested->end());
        else
            flattened.push_back(element);
    }
    cursor.replace(JSONValue(std::move(flattened)));
}

// Searches the current array itself with or without a wildcard, and leaves the cursor on the
// matching element, not on a list of matches.
void applyFilter(Cursor& cursor, std::string_view key, std::string_view value) {
    const JSONValue::Array* elements = cursor.get()->asArray();
    const JSONValue* match = nullptr;
    if (elements != nullptr) {
        for (const JSONValue& element : *elements) {
            const JSONValue* candidate = element.member(key);
            if (candidate != nullptr && filterMatches(*candidate, value)) {
                match = &element;
                break;
            }
        }
    }
    cursor.moveTo(match);
}

const JSONValue* elementAt(const JSONValue::Array& elements, std::int64_t index) {
    // Negative indexes parse but select nothing. The sign is tested first because the unsigned
    // cast would turn -1 into a huge number.
    if (index < 0 || static_cast<std::uint64_t>(index) >= elements.size())
        return nullptr;
    return &elements[static_cast<std::size_t>(index)];
}

// After a wildcard the index goes into each nested array, not the outer one: "[*][0]" over
// [[1,2],[3]] gives [1,3]. Elements that are too short or not arrays are dropped, so the result
// may be an empty array, which still counts as a value.
void applyIndex(Cursor& cursor, std::int64_t index) {
    const JSONValue::Array* elements = cursor.get()->asArray();
    if (!cursor.wildcard || elements == nullptr)
        return cursor.moveTo(elements == nullptr ? nullptr : elementAt(*elements, index));
    JSONValue::Array selected;
    for (const JSONValue& element : *elements) {
        const JSONValue::Array* nested = element.asArray();
        if (const JSONValue* found = nested == nullptr ? nullptr : elementAt(*nested, index))
            selected.push_back(*found);
    }
    cursor.replace(JSONValue(std::move(selected)));
}

} // namespace

std::optional<JSONValue> evaluate(std::string_view path, const JSONValue& root) {
    if (!path.starts_with("$."))
        return std::nullopt;
    Cursor cursor(root);
    // Starts on the dot of "$.", so the first member is read by the same code as later ones.
    std::size_t at = 1;
    while (at < path.size() && cursor.get() != nullptr) {
        const std::optional<Step> step = nextStep(path, at);
        if (!step)
            return std::nullopt;
        switch (step->kind) {
        case Step::Kind::member:
            applyMember(cursor, step->name);
            break;
        case Step::Kind::wildcard:
            applyWildcard(cursor);
            break;
        case Step::Kind::filter:
            applyFilter(cursor, step->name, step->filterValue);
            break;
        case Step::Kind::index:
            applyIndex(cursor, step->index);
            break;
        }
    }
    if (cursor.get() == nullptr)
        return std::nullopt;
    // Returned by copy, because a built array dies with the cursor.
    return *cursor.get();
}

// Over [{"n":1},{"n":"2.5"},{"n":null}], "$.a[*].n" selects [1,"2.5",null] and the sum is 3.5.
double sum(std::string_view path, const JSONValue& root) {
    const auto selected = evaluate(path, root);
    return selected ? total(*selected) : 0;
}

} // namespace quotrix::ProfileExecutor
