/*
 * Checks the path language that picks values out of a parsed JSON document, and the adding up of
 * what a path picks. Each test parses one fixture, then runs a table of paths and expected results
 * against it, through evaluate() or sum(). The two calls answer a malformed or unmatched path
 * differently: evaluate() gives no value, while sum() gives 0.
 */
#include "kit/JSONPath.h"

#include "tests/kit/ParsedJSON.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using quotrix::JSONValue;
namespace ProfileExecutor = quotrix::ProfileExecutor;

namespace {

TEST(ProfileExecutorPaths, Evaluate) {
    const JSONValue reply = parsed(R"({
        "five_hour": {"utilization": 37.5},
        "items": [{"used": 2}, {"used": "3"}, {"x": 1}],
        "a": [[1, 2], 3, [4]],
        "w": [{"name": "weekly", "pct": 40}, {"name": "daily", "pct": 10}],
        "flags": [{"on": true, "v": 1}],
        "nested": [{"rows": [{"n": 1}, {"n": 2}]}, {"rows": [{"n": 3}]}, {"rows": 5}],
        "nothing": null,
        "odd": [{"k": null, "v": 1}, {"k": 1.5, "v": 2}]
    })");
    struct Case {
        std::string path;
        // std::nullopt means the path was malformed or selected nothing; JSONValue() means it
        // selected a JSON null, as `$.nothing` does.
        std::optional<JSONValue> expected;
    };
    using A = JSONValue::Array;
    // After `[*]`, later steps run on each element and drop those they don't fit, so the result
    // stays an array even when empty: `$.a[*][0]` over [[1, 2], 3, [4]] gives [1, 4], and
    // `$.a[*][-1]` gives []. A second `[*]` flattens one level and keeps the bare 3, giving [1, 2,
    // 3, 4]. A filter yields the matching element itself, not an array. It compares numbers by
    // value, so 4e1 finds 40, but `True` does not match true and `null` does not match null.
    const std::vector<Case> cases = {
        {"$.five_hour.utilization", 37.5},
        {"$.five_hour", JSONValue(JSONValue::Object{{"utilization", 37.5}})},
        {"$.missing.x", std::nullopt},
        {"$", std::nullopt},
        {"$five_hour", std::nullopt},
        {"$.", std::nullopt},
        {"$.a..b", std::nullopt},
        {"five_hour.utilization", std::nullopt},
        {"$.items[*].used", JSONValue(A{2, "3"})},
        {"$.items.used", std::nullopt},
        {"$.items[1].used", "3"},
        {"$.items[+1].used", "3"},
        {"$.items[3]", std::nullopt},
        {"$.items[-1]", std::nullopt},
        {"$.items[1 ]", std::nullopt},
        {"$.items[0x1]", std::nullopt},
        {"$.items[99999999999999999999]", std::nullopt},
        {"$.items[]", std::nullopt},
        {"$.items[0", std::nullopt},
        {"$.items[0]x", std::nullopt},
        {"$.items[*]", JSONValue(A{JSONValue::Object{{"used", 2}}, JSONValue::Object{{"used", "3"}},
                                   JSONValue::Object{{"x", 1}}})},
        {"$.five_hour[*]", std::nullopt},
        {"$.a[*][*]", JSONValue(A{1, 2, 3, 4})},
        {"$.a[*][0]", JSONValue(A{1, 4})},
        {"$.a[*][1]", JSONValue(A{2})},
        {"$.a[*][-1]", JSONValue(A{})},
        {"$.nested[*].rows[*].n", JSONValue(A{1, 2, 3})},
        {"$.nested[*].rows",
         JSONValue(A{A{JSONValue::Object{{"n", 1}}, JSONValue::Object{{"n", 2}}},
                     A{JSONValue::Object{{"n", 3}}}, 5})},
        {"$.w[?name=daily].pct", 10},
        {"$.w[?name=monthly].pct", std::nullopt},
        {"$.w[?pct=40].name", "weekly"},
        {"$.w[?pct=4e1].name", "weekly"},
        {"$.w[?pct= 40].name", std::nullopt},
        {"$.w[?name].pct", std::nullopt},
        {"$.w[?name=weekly]", JSONValue(JSONValue::Object{{"name", "weekly"}, {"pct", 40}})},
        {"$.five_hour[?a=b]", std::nullopt},
        {"$.flags[?on=true].v", 1},
        {"$.flags[?on=True].v", std::nullopt},
        {"$.odd[?k=null].v", std::nullopt},
        {"$.odd[?k=1.5].v", 2},
        {"$.nothing", JSONValue()},
        {"$.nothing.x", std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(ProfileExecutor::evaluate(row.path, reply), row.expected);
    }
    // A path on a scalar root selects nothing.
    EXPECT_EQ(ProfileExecutor::evaluate("$.a", JSONValue(5)), std::nullopt);
}

TEST(ProfileExecutorPaths, Sum) {
    const JSONValue reply = parsed(R"({
        "items": [{"used": 2}, {"used": "3"}, {"x": 1}],
        "flag": true,
        "object": {"a": 1, "b": {"c": 2}},
        "mixed": [" 4", "5 ", "x", null, [1, [2]], "0x10", "1e999"],
        "nan": ["nan", 1]
    })");
    struct Case {
        std::string path;
        double expected;
    };
    // Numeric text counts, so 2 and "3" give 5, and containers are added recursively: {"a": 1,
    // "b": {"c": 2}} gives 3. A boolean or text with a leading space adds 0, while "1e999"
    // overflows to infinity instead of being skipped.
    const std::vector<Case> cases = {
        {"$.items[*].used", 5},
        {"$.nothing", 0},
        {"$.flag", 0},
        {"$.object", 3},
        {"$.mixed[0]", 0},
        {"$.mixed[4]", 3},
        {"$.mixed[5]", 16},
        {"$.mixed[6]", std::numeric_limits<double>::infinity()},
        {"sum", 0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(ProfileExecutor::sum(row.path, reply), row.expected);
    }
    // The text "nan" turns the whole sum into NaN, which is not equal even to itself, so the
    // table's EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(ProfileExecutor::sum("$.nan", reply)));
}

} // namespace
