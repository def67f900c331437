/*
 * Pins down how JSON text becomes a JSONValue and how that value is read back as a number, as text
 * or by member name. The conversion tables build values straight from C++ literals and expect
 * std::nullopt where a conversion doesn't apply; a refused document gives an error instead. The
 * last test repeats reading, writing, summing and filtering of numbers under a comma-decimal
 * locale, which a guard object switches on for the process and restores when it is destroyed.
 */
#include "kit/JSONValue.h"

#include "kit/JSONPath.h"
#include "tests/kit/ParsedJSON.h"
#include "tests/support/ScopedEnv.h"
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
    // 2^64 - 1 has no exact double; the parsed text and the C++ literal both round to 2^64, so
    // they compare equal.
    EXPECT_EQ(parsed("18446744073709551615"), JSONValue(18446744073709551615.0));
    EXPECT_EQ(parsed("1e308"), JSONValue(1e308));
}

TEST(JSONValue, RefusesBadDocumentsWithAnErrorValue) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Valid JSON except for its depth: 5000 nested objects around a 1. It checks that the limit
    // covers objects as well as arrays.
    const std::string deepObjects = [] {
        std::string text;
        for (int i = 0; i < 5000; ++i)
            text += "{\"a\":";
        return text + "1" + std::string(5000, '}');
    }();
    struct Case {
        std::string text;
        // An empty message means the row checks only that parsing fails with dataCorrupted,
        // leaving the wording open.
        std::string message;
    };
    // One number too large for a double refuses the whole document, as in [1, -1e999]; 400 nines
    // do the same without an exponent.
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
    // Spaces and tabs around the text are skipped, newlines are not, and the rest must be a number
    // to its last character. Hexadecimal follows C: 0x1p-1 is 1 * 2^-1 = 0.5. Infinity is refused
    // whether spelled out, reached by overflow or stored as a double. The literal with the NUL is
    // split so that the escape doesn't take in the 2, and its length is given because a plain C
    // string would end at the NUL.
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
    // Whole numbers print without a fraction or exponent, even 1e19, which is beyond a signed
    // 64-bit integer, and -0.0 loses its sign. 9007199254740993 is 2^53 + 1, which a double can't
    // hold, so the value is already 9007199254740992 before stringValue() sees it.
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
        // 5e-324 is the smallest positive double, so output with a short fixed number of decimals
        // would turn it into 0.
        const auto text = JSONValue(number).stringValue();
        ASSERT_TRUE(text);
        EXPECT_EQ(quotrix::parseCNumber(*text), number) << *text;
    }
}

TEST(JSONValue, MemberAndEquality) {
    const JSONValue document = parsed(R"({"a": 1, "n": null})");
    ASSERT_NE(document.member("a"), nullptr);
    EXPECT_EQ(*document.member("a"), JSONValue(1));
    // A member holding null is found and gives a pointer to a null value, while the absent "b"
    // gives nullptr.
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
        // Passing nullptr only asks for the current name. It is copied because a later setlocale
        // call may overwrite the returned buffer.
        previous_ = std::setlocale(LC_NUMERIC, nullptr);
        if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
            const std::string command = "localedef -i de_DE -f UTF-8 '" +
                                        (folder_.path() / "de_DE.UTF-8").string() +
                                        "' >/dev/null 2>&1";
            if (std::system(command.c_str()) == 0) {
                // glibc looks in LOCPATH for locale folders, so it must be set before setlocale is
                // tried again.
                const tandrel::test::ScopedEnv localeFolder("LOCPATH", folder_.path().string());
                std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
            }
        }
    }
    // The locale belongs to the whole process, so leaving it switched would affect tests that run
    // later.
    ~CommaDecimalLocale() { std::setlocale(LC_NUMERIC, previous_.c_str()); }
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    // Reads the decimal mark in force, so a failed switch, which the constructor does not report,
    // shows up here.
    bool active() const { return std::string(std::localeconv()->decimal_point) == ","; }

private:
    std::string previous_;
    // Destroyed after the destructor's body has run, so the folder is still there while the
    // generated locale is in use.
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
    // 1.5 + 2.5 = 4.0; a reader that stopped "1.5" at the point would give 1 + 2.5 = 3.5.
    EXPECT_EQ(ProfileExecutor::sum("$.a", items), 4.0);
    EXPECT_EQ(ProfileExecutor::evaluate("$.w[?p=0.5].n", items), JSONValue("x"));
}

} // namespace
