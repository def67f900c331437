/*
 * Checks the JSON form of a quota payload from both sides: what decoding accepts, which problem it
 * reports first, and what encoding writes. Decode cases mostly start from one valid document held
 * as text and change a member of it, so a failure can be traced to that change. Encoding is
 * checked by parsing or searching the written text and then decoding it again. The later tests
 * cover nearby helpers: error names and HTTP statuses, time text, and names for quota windows. The
 * tests share no mutable state, so their order does not matter.
 */
#include "kit/QuotaPayload.h"

#include "kit/JSONValue.h"

#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using namespace quotrix;
using Kind = DecodingError::Kind;

namespace {

// Lets the tables below give times as plain seconds since 1970, including negative, fractional and
// far out of range values.
Timestamp at(double seconds) {
    return timestampFromSecondsSince1970(seconds);
}

// 2025-01-01T00:00:00Z
constexpr double newYear2025 = 1735689600;

// The layout matters as well as the JSON. withMember looks for a quoted key followed by a colon
// and one space, and some cases edit fixed positions, such as index 19, the digit of the schema
// version. Reformatting or reordering this text means checking those cases again.
const std::string validPayload =
    R"({"schema_version": 2, "provider": {"id": "x", "label": "X"},
        "fetched_at": "2025-01-01T00:00:00Z", "ok": true, "error": null,
        "quotas": [{"id": "q", "label": "Q", "used": 1, "limit": 10, "unit": "",
                    "resets_at": null}]})";

// The valid payload with one member of the top level (or of its quota) replaced.
std::string withMember(const std::string& key, const std::string& json) {
    std::string text = validPayload;
    const std::string marker = "\"" + key + "\": ";
    const auto start = text.find(marker);
    // EXPECT is used because ASSERT macros return without a value and cannot stand in a function
    // that returns a string. Only the first match is edited, so "id" or "label" would select the
    // provider's member, not the quota's.
    EXPECT_NE(start, std::string::npos) << key;
    auto end = start + marker.size();
    int depth = 0;
    // Finds the end of the old value, counting open brackets so that commas inside a nested value
    // do not end it. Quotes are not tracked, which works because no string value in validPayload
    // holds a comma or a bracket. For "quotas" the depth goes 1, 2, 1, 0, and then the outer
    // closing brace stops the scan.
    while (end < text.size()) {
        const char c = text[end];
        if (c == '{' || c == '[')
            ++depth;
        // Tested after an opening bracket is counted but before a closing one is. A closing
        // bracket met at depth 0 therefore belongs to the enclosing object and stays in the text:
        // for "resets_at" the value is null, and the quota's own brace ends the scan.
        if (depth == 0 && (c == ',' || c == '}' || c == ']'))
            break;
        if (c == '}' || c == ']')
            --depth;
        ++end;
    }
    // Key and value are replaced together, while the comma or bracket after them stays. An empty
    // json means a missing member; a filler takes its place because plain removal would leave a
    // stray comma, and the document would then fail as bad JSON instead of as a missing key. This
    // relies on decode ignoring unknown keys.
    return text.replace(start, end - start, json.empty() ? "\"unused_key\": 0" : marker + json);
}

TEST(QuotaPayload, DecodesTheReferencePayload) {
    const auto decoded = QuotaPayload::decode(validPayload);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    const QuotaPayload expected{.provider = {"x", "X"},
                                .fetchedAt = at(newYear2025),
                                .ok = true,
                                .error = std::nullopt,
                                .quotas = {{"q", "Q", 1, 10, "", std::nullopt}}};
    EXPECT_EQ(*decoded, expected);
    // The version is not named in expected, so the number that was read is checked on its own.
    EXPECT_EQ(decoded->schemaVersion, 2);
}

// Two rows hold more than one problem, to pin the order of the checks. With provider set to 1 and
// the version to 7, the version is reported. With an empty quotas list, ok false and a null error,
// the empty list is reported, not the disagreement between ok and error.
TEST(QuotaPayload, DecodingFailsAtTheFirstProblem) {
    struct Case {
        std::string name;
        std::string document;
        // In these rows keyNotFound means the member is absent, typeMismatch that it has the wrong
        // JSON type, and dataCorrupted that the type is right but the value is refused, or that
        // the text does not parse. A null limit is a typeMismatch, not a missing key.
        Kind kind;
        // Members are joined with dots and array elements given by index, as in quotas[0].unit.
        // The path is empty when the document as a whole is at fault. A disagreement between ok
        // and error is reported at ok, whichever of the two was edited.
        std::string path;
        std::string message; // empty: not fixed
    };
    // The replace calls chained onto withMember use positions from the unedited text. They still
    // hold because the edited member lies further on: "provider" after index 19, "quotas" after
    // the word true. The truncated row keeps 60 characters and ends just after the comma behind
    // the provider. The nested row is balanced JSON, 10000 levels deep; a top level array that
    // parses gives typeMismatch, as "[]" does, so dataCorrupted shows it was refused during
    // parsing.
    const std::vector<Case> cases = {
        {.name = "version 1",
         .document = withMember("schema_version", "1"),
         .kind = Kind::dataCorrupted,
         .path = "schema_version",
         .message = "expected schema_version 2, got 1"},
        {.name = "version 3",
         .document = withMember("schema_version", "3"),
         .kind = Kind::dataCorrupted,
         .path = "schema_version",
         .message = "expected schema_version 2, got 3"},
        {.name = "version text",
         .document = withMember("schema_version", "\"2\""),
         .kind = Kind::typeMismatch,
         .path = "schema_version",
         .message = ""},
        {.name = "version fraction",
         .document = withMember("schema_version", "2.5"),
         .kind = Kind::dataCorrupted,
         .path = "schema_version",
         .message = ""},
        {.name = "version missing",
         .document = withMember("schema_version", ""),
         .kind = Kind::keyNotFound,
         .path = "schema_version",
         .message = ""},
        {.name = "version checked before provider",
         .document = withMember("provider", "1").replace(19, 1, "7"),
         .kind = Kind::dataCorrupted,
         .path = "schema_version",
         .message = "expected schema_version 2, got 7"},
        {.name = "provider label missing",
         .document = withMember("provider", R"({"id": "x"})"),
         .kind = Kind::keyNotFound,
         .path = "provider.label",
         .message = ""},
        {.name = "provider id number",
         .document = withMember("provider", R"({"id": 1, "label": "X"})"),
         .kind = Kind::typeMismatch,
         .path = "provider.id",
         .message = ""},
        {.name = "fetched_at offset",
         .document = withMember("fetched_at", R"("2025-01-01T00:00:00+00:00")"),
         .kind = Kind::dataCorrupted,
         .path = "fetched_at",
         .message = "fetched_at must be UTC ISO 8601 ending in Z, got 2025-01-01T00:00:00+00:00"},
        {.name = "fetched_at fraction",
         .document = withMember("fetched_at", R"("2025-01-01T00:00:00.5Z")"),
         .kind = Kind::dataCorrupted,
         .path = "fetched_at",
         .message = "fetched_at must be UTC ISO 8601 ending in Z, got 2025-01-01T00:00:00.5Z"},
        {.name = "fetched_at lower z",
         .document = withMember("fetched_at", R"("2025-01-01T00:00:00z")"),
         .kind = Kind::dataCorrupted,
         .path = "fetched_at",
         .message = "fetched_at must be UTC ISO 8601 ending in Z, got 2025-01-01T00:00:00z"},
        {.name = "fetched_at number",
         .document = withMember("fetched_at", "1735689600"),
         .kind = Kind::typeMismatch,
         .path = "fetched_at",
         .message = ""},
        {.name = "ok text",
         .document = withMember("ok", "\"true\""),
         .kind = Kind::typeMismatch,
         .path = "ok",
         .message = ""},
        {.name = "ok missing",
         .document = withMember("ok", ""),
         .kind = Kind::keyNotFound,
         .path = "ok",
         .message = ""},
        {.name = "error unknown",
         .document = withMember("error", R"("timeout")"),
         .kind = Kind::dataCorrupted,
         .path = "error",
         .message = "Cannot initialize QuotaError from invalid String value timeout"},
        {.name = "error number",
         .document = withMember("error", "1"),
         .kind = Kind::typeMismatch,
         .path = "error",
         .message = ""},
        {.name = "quotas object",
         .document = withMember("quotas", "{}"),
         .kind = Kind::typeMismatch,
         .path = "quotas",
         .message = ""},
        {.name = "quotas empty",
         .document = withMember("quotas", "[]"),
         .kind = Kind::dataCorrupted,
         .path = "quotas",
         .message = "quotas must not be empty"},
        {.name = "quotas empty and not ok",
         .document = withMember("quotas", "[]").replace(validPayload.find("true"), 4, "false"),
         .kind = Kind::dataCorrupted,
         .path = "quotas",
         .message = "quotas must not be empty"},
        {.name = "quota without unit",
         .document = withMember("unit", ""),
         .kind = Kind::keyNotFound,
         .path = "quotas[0].unit",
         .message = ""},
        {.name = "quota used text",
         .document = withMember("used", R"("1")"),
         .kind = Kind::typeMismatch,
         .path = "quotas[0].used",
         .message = ""},
        {.name = "quota limit null",
         .document = withMember("limit", "null"),
         .kind = Kind::typeMismatch,
         .path = "quotas[0].limit",
         .message = ""},
        {.name = "quota resets_at offset",
         .document = withMember("resets_at", R"("2025-01-01T01:00:00+01:00")"),
         .kind = Kind::dataCorrupted,
         .path = "quotas[0].resets_at",
         .message = "resets_at must be UTC ISO 8601 ending in Z, got 2025-01-01T01:00:00+01:00"},
        {.name = "quota resets_at number",
         .document = withMember("resets_at", "5"),
         .kind = Kind::typeMismatch,
         .path = "quotas[0].resets_at",
         .message = ""},
        {.name = "quota not an object",
         .document = withMember("quotas", "[1]"),
         .kind = Kind::typeMismatch,
         .path = "quotas[0]",
         .message = ""},
        {.name = "ok false without error",
         .document = withMember("ok", "false"),
         .kind = Kind::dataCorrupted,
         .path = "ok",
         .message = "ok and error disagree: ok=false error=nil"},
        {.name = "ok true with error",
         .document = withMember("error", R"("network")"),
         .kind = Kind::dataCorrupted,
         .path = "ok",
         .message = "ok and error disagree: ok=true error=network"},
        {.name = "top level array",
         .document = "[]",
         .kind = Kind::typeMismatch,
         .path = "",
         .message = ""},
        {.name = "truncated",
         .document = validPayload.substr(0, 60),
         .kind = Kind::dataCorrupted,
         .path = "",
         .message = ""},
        {.name = "deeply nested",
         .document = std::string(10000, '[') + std::string(10000, ']'),
         .kind = Kind::dataCorrupted,
         .path = "",
         .message = ""},
    };
    for (const Case& row : cases) {
        // Adds the row's name to any failure inside the loop, since the assertions are the same
        // for each row.
        SCOPED_TRACE(row.name);
        const auto decoded = QuotaPayload::decode(row.document);
        // A row that decodes has no error to inspect, so this ends the whole test and the rows
        // after it do not run.
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.error().kind, row.kind) << decoded.error().message;
        EXPECT_EQ(decoded.error().codingPath, row.path);
        if (!row.message.empty()) {
            EXPECT_EQ(decoded.error().message, row.message);
        }
    }
}

TEST(QuotaPayload, AcceptedVariations) {
    struct Case {
        std::string name;
        std::string document;
    };
    // The first row edits both error and ok, since either change alone would make them disagree
    // and fail. The unknown keys row works because withMember inserts its text as given, so one
    // replacement can carry a further member behind the null. A version of 2.0 passes because its
    // value is 2, while 2.5 is refused above.
    const std::vector<Case> cases = {
        {"not ok with an error",
         withMember("error", R"("rate_limited")").replace(validPayload.find("true"), 4, "false")},
        {"error key missing", withMember("error", "")},
        {"resets_at missing", withMember("resets_at", "")},
        {"unknown keys", withMember("error", R"(null, "extra": [1, {"x": 2}])")},
        {"version written 2.0", withMember("schema_version", "2.0")},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const auto decoded = QuotaPayload::decode(row.document);
        EXPECT_TRUE(decoded.ok()) << (decoded.ok() ? "" : decoded.error().message);
    }
}

// Both times carry a fraction that the written text must drop, so the round trip gives back whole
// seconds and not the original payload. The second quota has a limit of 0 and no reset time, which
// must survive as well.
TEST(QuotaPayload, EncodesEveryKeyAndRoundTripsWithoutFractions) {
    const QuotaPayload payload{
        .provider = {"claude-code", "Claude Code"},
        .fetchedAt = at(newYear2025 + 0.75),
        .ok = true,
        .error = std::nullopt,
        .quotas = {{"five_hour", "5-hour limit", 37.5, 100, "", at(newYear2025 + 3600.25)},
                   {"weekly", "Week", 0.1, 0, "%", std::nullopt}}};
    const std::string text = payload.encode();
    const auto document = JSONValue::parse(text);
    ASSERT_TRUE(document.ok());
    const JSONValue& quota = (*document->member("quotas")->asArray())[0];
    EXPECT_EQ(*document->member("schema_version"), JSONValue(2));
    EXPECT_EQ(*document->member("fetched_at"), JSONValue("2025-01-01T00:00:00Z"));
    // An absent error or reset time is written as an explicit null, although decode also accepts
    // the key being left out.
    EXPECT_TRUE(document->member("error")->isNull());
    EXPECT_EQ(*quota.member("resets_at"), JSONValue("2025-01-01T01:00:00Z"));
    EXPECT_TRUE((*document->member("quotas")->asArray())[1].member("resets_at")->isNull());
    // Searches the raw text because parsing would hide how a number is spelled: 100 must appear
    // without a decimal point, and 0.1 without extra digits. The comma in each pattern makes sure
    // the number ends there.
    EXPECT_NE(text.find(R"("limit":100,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("used":37.5,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("used":0.1,)"), std::string::npos) << text;

    const auto decoded = QuotaPayload::decode(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    // The expected result is the payload with its two times cut to whole seconds: 0.75 becomes 0
    // and 3600.25 becomes 3600. The other values must come back unchanged.
    QuotaPayload truncated = payload;
    truncated.fetchedAt = at(newYear2025);
    truncated.quotas[0].resetsAt = at(newYear2025 + 3600);
    EXPECT_EQ(*decoded, truncated);
}

// A balance and the service's state are optional members: written only when present, read back,
// and a quota without them (every payload stored before them) reads as it always did.
TEST(QuotaPayload, BalanceAndStateTravelOnlyWhenPresent) {
    // A negative amount with a limit of 0 shows that neither is refused or clamped on the way out
    // or back.
    Quota balance{"balance", "Balance", -3.25, 0, "USD", std::nullopt};
    balance.balance = -3.25;
    balance.state = QuotaState::usedUp;
    const QuotaPayload payload{.provider = {"deepseek-balance", "DeepSeek balance"},
                               .fetchedAt = at(newYear2025),
                               .ok = true,
                               .error = std::nullopt,
                               .quotas = {balance, {"q", "Q", 1, 10, "", std::nullopt}}};
    const std::string text = payload.encode();
    // Fixes the member order as well as the values: balance and state follow resets_at, and the
    // brace directly after state ends the quota.
    EXPECT_NE(text.find(R"("used":-3.25,"limit":0,"unit":"USD","resets_at":null,"balance":-3.25,)"
                        R"("state":"used_up"})"),
              std::string::npos)
        << text;
    // The second quota has neither member, so its object must close right after resets_at, with no
    // null written for them.
    EXPECT_NE(text.find(R"("unit":"","resets_at":null}])"), std::string::npos) << text;
    EXPECT_EQ(QuotaPayload::decode(text).value(), payload);

    const auto older = QuotaPayload::decode(validPayload);
    ASSERT_TRUE(older.ok());
    EXPECT_FALSE(older->quotas[0].isBalance());
    EXPECT_EQ(older->quotas[0].state, std::nullopt);
    // A later state this reader does not know is left out; a balance that is not a number fails.
    EXPECT_EQ(QuotaPayload::decode(withMember("resets_at", R"(null, "state": "on_fire")"))
                  ->quotas[0]
                  .state,
              std::nullopt);
    // Further members are slipped into the quota behind the null of resets_at, its last member.
    EXPECT_FALSE(QuotaPayload::decode(withMember("resets_at", R"(null, "balance": "3")")).ok());
    // A null balance reads as no balance, unlike a null limit, which fails the decode.
    EXPECT_EQ(QuotaPayload::decode(withMember("resets_at", R"(null, "balance": null)"))
                  ->quotas[0]
                  .balance,
              std::nullopt);
}

TEST(QuotaPayload, FailedKeepsQuotasAndEncodesTheError) {
    const auto decoded = QuotaPayload::decode(validPayload);
    ASSERT_TRUE(decoded.ok());
    // Called on a const result, so failed returns a changed copy and decoded keeps its own values
    // for the comparison of quotas below.
    const QuotaPayload failed = decoded->failed(QuotaError::rateLimited);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, QuotaError::rateLimited);
    EXPECT_EQ(failed.quotas, decoded->quotas);
    const auto document = JSONValue::parse(failed.encode());
    ASSERT_TRUE(document.ok());
    EXPECT_EQ(*document->member("ok"), JSONValue(false));
    EXPECT_EQ(*document->member("error"), JSONValue("rate_limited"));
    // Decoding works only because failed sets ok and error together; changing just one would give
    // a payload that decode refuses.
    EXPECT_EQ(QuotaPayload::decode(failed.encode())->error, QuotaError::rateLimited);
}

TEST(QuotaPayload, QuotaByIDWithFallback) {
    QuotaPayload payload;
    payload.quotas = {{"five_hour", "5h", 1, 2, "", std::nullopt},
                      {"weekly", "W", 3, 4, "", std::nullopt}};
    struct Case {
        std::string id;
        long long fallback;
        std::optional<std::string> expected;
    };
    // A matching id wins over the fallback: "weekly" with fallback 0 gives weekly, not the first
    // quota. Without a match the fallback is an index into quotas, so "monthly" with 1 gives
    // weekly. An index of 2 or -1 lies outside the two quotas and gives nothing.
    const std::vector<Case> cases = {
        {"weekly", 0, "weekly"},      {"monthly", 0, "five_hour"},   {"monthly", 1, "weekly"},
        {"monthly", 2, std::nullopt}, {"monthly", -1, std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.id + " " + std::to_string(row.fallback));
        const auto quota = payload.quota(row.id, row.fallback);
        EXPECT_EQ(quota ? std::optional(quota->id) : std::nullopt, row.expected);
    }
    // With the weekly quota removed, the same id now depends on the fallback: index 0 gives
    // five_hour, and index 5 is past the end.
    payload.quotas.resize(1);
    EXPECT_EQ(payload.quota("weekly", 0)->id, "five_hour");
    EXPECT_EQ(payload.quota("weekly", 5), std::nullopt);
}

TEST(QuotaError, WireStringsAndHTTPStatuses) {
    const std::vector<std::pair<QuotaError, std::string>> wire = {
        {QuotaError::authExpired, "auth_expired"},
        {QuotaError::permissionDenied, "permission_denied"},
        {QuotaError::network, "network"},
        {QuotaError::parseFailed, "parse_failed"},
        {QuotaError::rateLimited, "rate_limited"},
    };
    // Checks both directions for each pair, so a name changed on only one side is caught.
    for (const auto& [error, text] : wire) {
        EXPECT_EQ(wireString(error), text);
        EXPECT_EQ(quotaErrorFromWireString(text), error);
    }
    // Matching is case sensitive, and an unknown name gives no value instead of a default error.
    EXPECT_EQ(quotaErrorFromWireString("Network"), std::nullopt);
    // Three statuses have an error of their own; the others tried here, client and server errors
    // alike, become network.
    const std::vector<std::pair<long, QuotaError>> statuses = {
        {401, QuotaError::authExpired}, {403, QuotaError::permissionDenied},
        {429, QuotaError::rateLimited}, {500, QuotaError::network},
        {404, QuotaError::network},     {400, QuotaError::network},
    };
    for (const auto& [status, error] : statuses)
        EXPECT_EQ(quotaErrorFromHTTPStatus(status), error) << status;
}

TEST(ContractTime, FormatDropsFractions) {
    // Fractions are dropped towards the earlier second, not towards zero: -0.5 becomes 23:59:59 on
    // the last day of 1969. A time far beyond the calendar, 1e300, ends at the last second of year
    // 9999, which keeps the year at four digits.
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "1970-01-01T00:00:00Z"},
        {newYear2025 + 0.999, "2025-01-01T00:00:00Z"},
        {1735787045.6, "2025-01-02T03:04:05Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {-0.5, "1969-12-31T23:59:59Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
        {1e300, "9999-12-31T23:59:59Z"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(ContractTime::format(at(seconds)), text) << seconds;
}

TEST(ContractTime, StrictAndLenientParsing) {
    struct Case {
        std::string text;
        // Seconds since 1970 each parser should give, or no value where it must refuse the text.
        std::optional<double> strict;
        std::optional<double> lenient;
    };
    const std::vector<Case> cases = {
        {"2025-01-01T00:00:00Z", newYear2025, newYear2025},
        {"2000-02-29T12:30:45Z", 951827445, 951827445},
        {" 2025-01-01T00:00:00.123Z\n", std::nullopt, newYear2025 + 0.123},
        {"2025-01-01T00:00:00.250Z", std::nullopt, newYear2025 + 0.25},
        {"2025-01-01T02:00:00+02:00", std::nullopt, newYear2025},
        {"2024-12-31T19:30:00.5-04:30", std::nullopt, newYear2025 + 0.5},
        {"2025-01-01T00:00:00z", std::nullopt, std::nullopt},
        {"2025-01-01t00:00:00Z", std::nullopt, std::nullopt},
        {"2025-01-01", std::nullopt, std::nullopt},
        {"2025-01-01T00:00Z", std::nullopt, std::nullopt},
        {"2025-01-01 00:00:00Z", std::nullopt, std::nullopt},
        {"2025-02-30T00:00:00Z", std::nullopt, std::nullopt},
        {"2025-13-01T00:00:00Z", std::nullopt, std::nullopt},
        {"2025-01-01T24:00:00Z", std::nullopt, std::nullopt},
        {"2025-01-01T00:60:00Z", std::nullopt, std::nullopt},
        {"2025-01-01T00:00:60Z", std::nullopt, std::nullopt},
        {"2025-01-01T00:00:00.Z", std::nullopt, std::nullopt},
        {"2025-01-01T00:00:00+0200", std::nullopt, std::nullopt},
        {"2025-01-01T00:00:00+24:00", std::nullopt, std::nullopt},
        {"2025-01-01T00:00:00", std::nullopt, std::nullopt},
        {"+2025-01-01T00:00:00Z", std::nullopt, std::nullopt},
        {" 2025-01-01T00:00:00Z", std::nullopt, newYear2025},
        // Unicode white space and line breaks around it, as a reply may carry them.
        {"\u00A02025-01-01T00:00:00Z\u00A0", std::nullopt, newYear2025},
        {"\u20282025-01-01T00:00:00Z\u3000\u0085", std::nullopt, newYear2025},
        {"\u00A0\u2029", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {" \n ", std::nullopt, std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text);
        const auto strict = ContractTime::parseStrict(row.text);
        EXPECT_EQ(strict.has_value(), row.strict.has_value());
        // The check above does not stop the test when the two disagree, so both must hold a value
        // before they are read.
        if (strict && row.strict) {
            // Exact comparison is fine here, as strict times are whole seconds and a double holds
            // those exactly.
            EXPECT_EQ(secondsSince1970(*strict), *row.strict);
        }
        const auto lenient = ContractTime::parseLenient(row.text);
        // ASSERT, so that a lenient result guarantees an expected value to read below.
        ASSERT_EQ(lenient.has_value(), row.lenient.has_value());
        if (lenient) {
            // A tolerance is needed because fractions such as 0.123 have no exact binary form.
            EXPECT_NEAR(secondsSince1970(*lenient), *row.lenient, 1e-6);
        }
    }
}

} // namespace

namespace {

// Windows are named by their length, so a weekly window is never shown as a 5-hour one.
TEST(WindowName, FromTheWindowsLength) {
    using Name = std::optional<std::pair<std::string, std::string>>;
    struct Row {
        double seconds;
        Name expected;
    };
    // Lengths from 28 days up to 2628000 seconds, a twelfth of 365 days, count as monthly. Other
    // lengths become a count of days or hours: 5400 seconds is 1.5 hours and rounds up to 2, while
    // 60 seconds is raised to 1 hour instead of becoming 0. Zero, negative and infinite lengths
    // have no name.
    const std::vector<Row> rows = {
        {18000, Name({"five_hour", "5-hour limit"})},
        {604800, Name({"weekly", "Weekly limit"})},
        {2592000, Name({"monthly", "Monthly limit"})},
        {2628000, Name({"monthly", "Monthly limit"})},
        {28 * 86400, Name({"monthly", "Monthly limit"})},
        {86400, Name({"1_day", "1-day limit"})},
        {3600, Name({"1_hour", "1-hour limit"})},
        {5400, Name({"2_hour", "2-hour limit"})},
        {60, Name({"1_hour", "1-hour limit"})},
        {0, std::nullopt},
        {-18000, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(quotrix::windowName(row.seconds), row.expected) << row.seconds;
        if (row.expected) {
            // The ids produced here must be recognised as naming a length, weekly and monthly
            // included, with five_hour as the one exception.
            EXPECT_EQ(quotrix::namesWindowLength(row.expected->first),
                      row.expected->first != "five_hour")
                << row.seconds;
        }
    }
    // A unit alone is not enough, and a number spelled as a word does not count, so "1_day" is
    // recognised but "seven_day" is not.
    EXPECT_FALSE(quotrix::namesWindowLength("_day"));
    EXPECT_FALSE(quotrix::namesWindowLength("seven_day"));
}

} // namespace
