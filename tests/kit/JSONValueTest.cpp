#include "kit/JSONValue.h"

#include "tests/support/TestSupport.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using quotrix::JSONValue;
namespace ProfileExecutor = quotrix::ProfileExecutor;

namespace {

JSONValue parsed(std::string_view text) {
    const auto result = JSONValue::parse(text);
    EXPECT_TRUE(result.ok()) << text << ": " << (result.ok() ? "" : result.error().message);
    return result.ok() ? *result : JSONValue();
}

TEST(JSONValue, ParsesEveryKindAndBareScalars) {
    EXPECT_EQ(parsed("5"), JSONValue(5));
    EXPECT_EQ(parsed(" \"text\" "), JSONValue("text"));
    EXPECT_EQ(parsed("true"), JSONValue(true));
    EXPECT_EQ(parsed("null"), JSONValue());
    EXPECT_EQ(parsed("[1, true, null]"), JSONValue(JSONValue::Array{1, true, nullptr}));
    EXPECT_EQ(parsed(R"({"b": {"c": [2.5]}, "a": "x"})"),
              JSONValue(JSONValue::Object{{"a", "x"},
                                          {"b", JSONValue::Object{{"c", JSONValue::Array{2.5}}}}}));
    // Numbers are never booleans and booleans never numbers.
    EXPECT_NE(parsed("1"), JSONValue(true));
    EXPECT_EQ(parsed("18446744073709551615"), JSONValue(18446744073709551615.0));
    EXPECT_EQ(parsed("1e308"), JSONValue(1e308));
}

TEST(JSONValue, RefusesBadDocumentsWithAnErrorValue) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string deepObjects = [] {
        std::string text;
        for (int i = 0; i < 5000; ++i)
            text += "{\"a\":";
        return text + "1" + std::string(5000, '}');
    }();
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"1e400", "unrepresentable JSON"},
        {"[1, -1e999]", "unrepresentable JSON"},
        {std::string(400, '9'), "unrepresentable JSON"},
        {"", ""},
        {"{\"a\": [1, 2", ""},
        {"{\"a\" 1}", ""},
        {"[1,]", ""},
        {"tru", ""},
        {"1 2", ""},
        {"\"\xff\"", ""},
        {"{\"secret\": sk-live-123}", ""},
        {deep, ""},
        {deepObjects, ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text.substr(0, 40));
        const auto result = JSONValue::parse(row.text);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, quotrix::DecodingError::Kind::dataCorrupted);
        if (!row.message.empty()) {
            EXPECT_EQ(result.error().message, row.message);
        }
        // The error text never repeats the document's content.
        EXPECT_EQ(result.error().message.find("sk-live"), std::string::npos);
    }
    // Nesting just inside the limit still parses.
    const std::size_t depth = JSONValue::maximumDepth;
    EXPECT_TRUE(JSONValue::parse(std::string(depth, '[') + std::string(depth, ']')).ok());
}

TEST(JSONValue, NumberValue) {
    struct Case {
        JSONValue value;
        std::optional<double> expected;
    };
    const std::vector<Case> cases = {
        {42.5, 42.5},
        {" 42 ", 42},
        {"\t-7\t", -7},
        {"1e3", 1000},
        {"0x1A", 26},
        {"0x1p-1", 0.5},
        {"+.5", 0.5},
        {"4 2", std::nullopt},
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {"12\n", std::nullopt},
        {"\n12", std::nullopt},
        {"1,5", std::nullopt},
        {"12abc", std::nullopt},
        {"0x", std::nullopt},
        {"inf", std::nullopt},
        {"-Infinity", std::nullopt},
        {"NaN", std::nullopt},
        {"1e999", std::nullopt},
        {std::string("1\0"
                     "2",
                     3),
         std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
        {JSONValue::Array{1}, std::nullopt},
        {JSONValue::Object{{"a", 1}}, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.value.stringValue().value_or("(not a string)"));
        EXPECT_EQ(row.value.numberValue(), row.expected);
    }
}

TEST(JSONValue, StringValue) {
    struct Case {
        JSONValue value;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"text", "text"},
        {7, "7"},
        {-3, "-3"},
        {100.0, "100"},
        {-0.0, "0"},
        {7.25, "7.25"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1.0 / 3.0, "0.3333333333333333"},
        {9007199254740993.0, "9007199254740992"},
        {1e19, "10000000000000000000"},
        {nullptr, std::nullopt},
        {true, std::nullopt},
        {JSONValue::Array{}, std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.expected.value_or("(none)"));
        EXPECT_EQ(row.value.stringValue(), row.expected);
    }
    // Non-integral numbers read back exactly.
    for (const double number : {0.1, 1e-7, 123456.789, 5e-324, 1.7976931348623157e308 / 3}) {
        const auto text = JSONValue(number).stringValue();
        ASSERT_TRUE(text);
        EXPECT_EQ(quotrix::parseCNumber(*text), number) << *text;
    }
}

TEST(JSONValue, MemberAndEquality) {
    const JSONValue document = parsed(R"({"a": 1, "n": null})");
    ASSERT_NE(document.member("a"), nullptr);
    EXPECT_EQ(*document.member("a"), JSONValue(1));
    ASSERT_NE(document.member("n"), nullptr);
    EXPECT_TRUE(document.member("n")->isNull());
    EXPECT_EQ(document.member("b"), nullptr);
    EXPECT_EQ(JSONValue(JSONValue::Array{1}).member("0"), nullptr);
    EXPECT_EQ(parsed(R"({"x": [1, {"y": 2}]})"), parsed(R"({ "x" : [1.0, {"y": 2e0}] })"));
    EXPECT_NE(parsed("[1, 2]"), parsed("[2, 1]"));
    EXPECT_NE(parsed(R"({"a": 1})"), parsed(R"({"a": 1, "b": 1})"));
    EXPECT_NE(JSONValue("1"), JSONValue(1));
}

// Switches LC_NUMERIC to a locale whose decimal mark is a comma for one test, generating the
// locale into a temporary folder when the system does not have it.
class CommaDecimalLocale {
public:
    CommaDecimalLocale() {
        previous_ = std::setlocale(LC_NUMERIC, nullptr);
        if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
            const std::string command = "localedef -i de_DE -f UTF-8 '" +
                                        (folder_.path() / "de_DE.UTF-8").string() +
                                        "' >/dev/null 2>&1";
            if (std::system(command.c_str()) == 0) {
                setenv("LOCPATH", folder_.path().c_str(), 1);
                std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
                unsetenv("LOCPATH");
            }
        }
    }
    ~CommaDecimalLocale() { std::setlocale(LC_NUMERIC, previous_.c_str()); }
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    bool active() const { return std::string(std::localeconv()->decimal_point) == ","; }

private:
    std::string previous_;
    tandrel::test::TemporaryDirectory folder_;
};

TEST(JSONValue, NumbersReadTheSameUnderACommaDecimalLocale) {
    CommaDecimalLocale locale;
    ASSERT_TRUE(locale.active()) << "could not switch LC_NUMERIC to de_DE.UTF-8";
    // Under this locale the C library's own strtod reads "1,5" as 1.5 and stops "1.5" at ".".
    EXPECT_EQ(std::strtod("1,5", nullptr), 1.5);

    EXPECT_EQ(JSONValue("1.5").numberValue(), 1.5);
    EXPECT_EQ(JSONValue("1,5").numberValue(), std::nullopt);
    EXPECT_EQ(quotrix::parseCNumber("2.25e1"), 22.5);
    EXPECT_EQ(JSONValue(0.75).stringValue(), "0.75");
    EXPECT_EQ(parsed("[0.25, 1e-2]"), JSONValue(JSONValue::Array{0.25, 0.01}));
    const JSONValue items = parsed(R"({"a": ["1.5", 2.5], "w": [{"p": 0.5, "n": "x"}]})");
    EXPECT_EQ(ProfileExecutor::sum("$.a", items), 4.0);
    EXPECT_EQ(ProfileExecutor::evaluate("$.w[?p=0.5].n", items), JSONValue("x"));
}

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
        std::optional<JSONValue> expected;
    };
    using A = JSONValue::Array;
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
    EXPECT_TRUE(std::isnan(ProfileExecutor::sum("$.nan", reply)));
}

} // namespace
