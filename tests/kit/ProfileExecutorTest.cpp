/*
 * Runs whole profile texts and reply texts through ProfileExecutor::payload and compares the
 * quotas that come out. The helpers wrap a few quota members in a minimal profile, decode it,
 * parse the reply and evaluate both at the fixed time now, so a table row needs only the pieces of
 * JSON that matter to it. The tables fix how amounts, reset times, defaults, lists, fallbacks,
 * balances and window names are read. Where the used amount cannot be worked out, a plain quota
 * comes out as 0 used of 0, while one marked optional is left out.
 */
#include "kit/ProfileExecutor.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

using namespace quotrix;

namespace {

// This is 97445.25 seconds after newYear2025, that is 2025-01-02T03:04:05.25Z. Relative and period
// resets are counted from it unless a test passes its own time, so changing it moves the expected
// dates too. The quarter second exposes a result cut to whole seconds.
const Timestamp now = timestampFromSecondsSince1970(1735787045.25);
// 2025-01-01T00:00:00Z
constexpr double newYear2025 = 1735689600;

// ASSERT macros need a function that returns void, so this uses EXPECT: text that does not parse
// fails the test, and the caller goes on with a default value.
JSONValue reply(const std::string& text) {
    const auto parsed = JSONValue::parse(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? *parsed : JSONValue();
}

// The argument is pasted between the brackets as it stands, so several specs need commas between
// them, and an empty text gives a profile with no quotas. The id and url must stay, because
// decoding refuses a profile without them.
ProviderProfile profileWithQuotas(const std::string& quotas) {
    const auto decoded = ProviderProfile::decode(
        R"({"id": "p", "label": "P", "request": {"url": "https://x.test"}, "quotas": [)" + quotas +
        "]}");
    EXPECT_TRUE(decoded.ok()) << (decoded.ok() ? "" : decoded.error().message);
    return decoded.ok() ? *decoded : ProviderProfile{};
}

// The one quota that `members` (a quota spec's members besides id and label) gives on `body`.
Quota evaluateOne(const std::string& members, const std::string& body) {
    // The fixed part ends in a comma, so `members` must hold at least one member, or the profile
    // text would not parse.
    const QuotaPayload result = ProfileExecutor::payload(
        profileWithQuotas(R"({"id": "q", "label": "Q", )" + members + "}"), reply(body), now);
    EXPECT_EQ(result.quotas.size(), 1u);
    // The check above records a failure but does not stop the function, so an empty result must
    // not be indexed here.
    return result.quotas.empty() ? Quota{} : result.quotas[0];
}

TEST(ProfileExecutor, ClaudeCodeProfileOnItsReplies) {
    const ProviderProfile claude = ProviderProfile::claudeCode();
    // The reply has no list of limits and no other window, so only the top-level five_hour spec
    // finds a value; the other specs of the profile add nothing, not even a 0 of 0 entry.
    const QuotaPayload result = ProfileExecutor::payload(
        claude,
        reply(R"({"five_hour": {"utilization": 37.5, "resets_at": "2025-06-01T10:00:00Z"}})"), now);
    const QuotaPayload expected{.provider = {"claude-code", "Claude Code"},
                                .fetchedAt = now,
                                .ok = true,
                                .error = std::nullopt,
                                .quotas = {{"five_hour", "5-hour limit", 37.5, 100, "",
                                            ContractTime::parseStrict("2025-06-01T10:00:00Z")}}};
    EXPECT_EQ(result, expected);
    // `expected` does not set the version, so the comparison above would not notice a changed
    // number; it is pinned here.
    EXPECT_EQ(result.schemaVersion, 2);

    // A window the reply reports as null, or leaves out, is not shown at all.
    struct Case {
        std::string body;
        std::vector<double> used;
    };
    // A number may arrive as text, and a reply that is a list or a bare number is not an error:
    // the paths find nothing in it and no quota is shown.
    const std::vector<Case> cases = {
        {R"({"five_hour": {"utilization": "37.5"}})", {37.5}},
        {R"({"five_hour": {"utilization": null}, "seven_day": {"utilization": 4}})", {4}},
        {R"({"five_hour": null, "seven_day": null})", {}},
        {"{}", {}},
        {"[1, 2]", {}},
        {"7", {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.body);
        const QuotaPayload evaluated = ProfileExecutor::payload(claude, reply(row.body), now);
        std::vector<double> used;
        for (const Quota& quota : evaluated.quotas) {
            EXPECT_EQ(quota.limit, 100);
            used.push_back(quota.used);
        }
        // Comparing whole lists checks the number of quotas and their order as well as the
        // amounts.
        EXPECT_EQ(used, row.used);
    }
}

// When both are given, `remaining` wins over `used`, which becomes limit minus remaining but never
// less than 0: 100 - 30 gives 70, and 100 - 130 gives 0. A `remaining` that cannot be read does
// not fall back to `used`; both amounts become 0. A limit that is negative or unreadable becomes 0
// by itself and leaves the used amount as it was.
TEST(ProfileExecutor, AmountsAndLimits) {
    struct Case {
        std::string members;
        std::string body;
        double used;
        double limit;
    };
    // Numbers in text may have spaces and tabs around them but not a line break, and hexadecimal
    // floats count: 0x1p4 is 1 times 2 to the 4th, 16. Infinity, or a number too large for a
    // double such as 1e999, is unknown. A sum skips elements without the member, so 1 + 2.5 gives
    // 3.5, and a sum over nothing is a known 0, not an unknown amount.
    const std::vector<Case> cases = {
        {.members = R"("limit": "$.lim", "used": 3)",
         .body = R"({"lim": 50})",
         .used = 3,
         .limit = 50},
        {.members = R"("limit": "$.lim", "used": 3)",
         .body = R"({"lim": -5})",
         .used = 3,
         .limit = 0},
        {.members = R"("limit": "$.lim", "used": 3)",
         .body = R"({"lim": "abc"})",
         .used = 3,
         .limit = 0},
        {.members = R"("limit": null, "used": 3)", .body = "{}", .used = 3, .limit = 0},
        {.members = R"("limit": "100", "used": 3)", .body = "{}", .used = 3, .limit = 100},
        {.members = R"("limit": " 100\t", "used": 3)", .body = "{}", .used = 3, .limit = 100},
        {.members = R"("limit": "100", "remaining": 30)", .body = "{}", .used = 70, .limit = 100},
        {.members = R"("limit": 100, "remaining": 130)", .body = "{}", .used = 0, .limit = 100},
        {.members = R"("limit": 100, "remaining": -1)", .body = "{}", .used = 0, .limit = 0},
        {.members = R"("limit": 100, "remaining": "$.gone", "used": 5)",
         .body = "{}",
         .used = 0,
         .limit = 0},
        {.members = R"("limit": 100, "remaining": "$.r", "used": 5)",
         .body = R"({"r": "25"})",
         .used = 75,
         .limit = 100},
        {.members = R"("limit": 100, "used": "  12\t")", .body = "{}", .used = 12, .limit = 100},
        {.members = R"("limit": 100, "used": "12\n")", .body = "{}", .used = 0, .limit = 0},
        {.members = R"("limit": 100, "used": -1)", .body = "{}", .used = 0, .limit = 0},
        {.members = R"("limit": 100, "used": "$.u")",
         .body = R"({"u": true})",
         .used = 0,
         .limit = 0},
        {.members = R"("limit": 100, "used": "$.u")",
         .body = R"({"u": [1]})",
         .used = 0,
         .limit = 0},
        {.members = R"("limit": 100, "used": "$.u")",
         .body = R"({"u": "inf"})",
         .used = 0,
         .limit = 0},
        {.members = R"("limit": 100, "used": {"sum": "$.items[*].n"})",
         .body = R"({"items": []})",
         .used = 0,
         .limit = 100},
        {.members = R"("limit": 100, "used": {"sum": "$.missing"})",
         .body = "{}",
         .used = 0,
         .limit = 100},
        {.members = R"("limit": 100, "used": {"sum": "$.items[*].n"})",
         .body = R"({"items": [{"n": 1}, {"n": "2.5"}, {"m": 9}]})",
         .used = 3.5,
         .limit = 100},
        {.members = R"("limit": 100, "used": {"sum": "$.items[*].n"})",
         .body = R"({"items": [{"n": "1e999"}]})",
         .used = 0,
         .limit = 0},
        {.members = R"("limit": {"sum": "$.l[*]"}, "used": 1)",
         .body = R"({"l": [10, 20]})",
         .used = 1,
         .limit = 30},
        {.members = R"("limit": 100)", .body = "{}", .used = 0, .limit = 0},
        {.members = R"("limit": 100, "used": "abc")", .body = "{}", .used = 0, .limit = 0},
        {.members = R"("limit": 100, "used": "0x1p4")", .body = "{}", .used = 16, .limit = 100},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.members + " on " + row.body);
        const Quota quota = evaluateOne(row.members, row.body);
        // The expected values, such as 3.5, are exact in binary, so plain equality is enough here.
        EXPECT_EQ(quota.used, row.used);
        // The limit tells a known zero from an unknown amount: an empty sum gives 0 of 100, while
        // an unreadable `used` gives 0 of 0.
        EXPECT_EQ(quota.limit, row.limit);
    }
}

TEST(ProfileExecutor, ResetTimes) {
    struct Case {
        std::string members;
        std::string body;
        std::optional<double> resetsAt;
    };
    const double nowSeconds = secondsSince1970(now);
    // Without a format the value must be ISO text with a date, time and zone, so a bare number or
    // a date alone gives no reset. Minutes are turned into seconds (90 gives 5400), a negative
    // offset gives a time in the past, and 02:00 at +02:00 is midnight UTC. A line break before
    // the ISO text is trimmed, though the amounts above refuse one after a number.
    const std::vector<Case> cases = {
        {R"("resets_at": "$.r", "resets_at_format": "epoch_ms")", R"({"r": 1735689600000})",
         newYear2025},
        {R"("resets_at": "$.r", "resets_at_format": "epoch_ms")", R"({"r": "1735689600000"})",
         newYear2025},
        {R"("resets_at": "$.r", "resets_at_format": "epoch_seconds")", R"({"r": 1735689600.5})",
         newYear2025 + 0.5},
        {R"("resets_at": "$.r", "resets_at_format": "epoch_seconds")", R"({"r": " 1735689600 "})",
         newYear2025},
        {R"("resets_at": "$.r", "resets_at_format": "epoch_seconds")", R"({"r": "soon"})",
         std::nullopt},
        {R"("resets_at": "$.r", "resets_at_format": "epoch_seconds")", R"({"r": true})",
         std::nullopt},
        {R"("resets_at": "$.r", "resets_at_format": "epoch_seconds")", R"({"r": null})",
         std::nullopt},
        {R"("resets_at": "$.r", "resets_at_format": "epoch_seconds")", "{}", std::nullopt},
        {R"("resets_at": 90, "resets_at_format": "minutes_from_now")", "{}", nowSeconds + 5400},
        {R"("resets_at": "-30", "resets_at_format": "seconds_from_now")", "{}", nowSeconds - 30},
        {R"("resets_at": {"sum": "$.parts[*]"}, "resets_at_format": "seconds_from_now")",
         R"({"parts": [60, "30"]})", nowSeconds + 90},
        {R"("resets_at": "2025-01-01T00:00:00.250Z")", "{}", newYear2025 + 0.25},
        {R"("resets_at": "2025-01-01T02:00:00+02:00")", "{}", newYear2025},
        {R"("resets_at": "$.r", "resets_at_format": "iso8601")",
         R"({"r": "\n2025-01-01T00:00:00Z "})", newYear2025},
        {R"("resets_at": "2025-01-01")", "{}", std::nullopt},
        {R"("resets_at": "$.r")", R"({"r": ""})", std::nullopt},
        {R"("resets_at": "$.r")", R"({"r": {"at": "2025-01-01T00:00:00Z"}})", std::nullopt},
        {R"("resets_at": 1735689600)", "{}", std::nullopt},
        {R"("resets_at": "$.r")", R"({"r": 1735689600})", std::nullopt},
        {R"("resets_at": null, "resets_at_format": "epoch_ms")", "{}", std::nullopt},
        {R"("resets_at_format": "epoch_ms")", "{}", std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.members + " on " + row.body);
        // The fixed limit and used amount keep the quota valid, so the reset time is the one thing
        // that differs between rows.
        const Quota quota = evaluateOne(R"("limit": 1, "used": 0, )" + row.members, row.body);
        // This must stop the test on a mismatch, because the expected time is read below whenever
        // the quota has one.
        ASSERT_EQ(quota.resetsAt.has_value(), row.resetsAt.has_value());
        if (quota.resetsAt) {
            // Doubles near 1.7 billion lie about 2.4e-7 apart, so the tolerance allows a few
            // rounding steps from converting back and forth but still catches a lost millisecond.
            EXPECT_NEAR(secondsSince1970(*quota.resetsAt), *row.resetsAt, 1e-6);
        }
        // The reset time never changes the amounts.
        EXPECT_EQ(quota.limit, 1);
    }
}

TEST(ProfileExecutor, EveryQuotaSpecGivesAQuotaInOrder) {
    // Neither spec is optional. The first reads a path the reply lacks, so it stays in the list as
    // 0 of 0, with its limit of 10 dropped but its unit kept.
    const ProviderProfile profile = profileWithQuotas(
        R"({"id": "a", "label": "A", "unit": "req", "used": "$.missing", "limit": 10},
           {"id": "b", "label": "B", "used": "$.b", "limit": 20})");
    const QuotaPayload result = ProfileExecutor::payload(profile, reply(R"({"b": 4})"), now);
    const std::vector<Quota> expected = {{"a", "A", 0, 0, "req", std::nullopt},
                                         {"b", "B", 4, 20, "", std::nullopt}};
    EXPECT_EQ(result.quotas, expected);
    // An amount that cannot be read is not an error of the whole reply, so the payload still
    // counts as ok.
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_TRUE(ProfileExecutor::payload(profileWithQuotas(""), reply("{}"), now).quotas.empty());
}

} // namespace

namespace {

// A default stands only for a member the service leaves out; a value that is there but not a
// number stays unknown.
TEST(ProfileExecutor, DefaultsStandForLeftOutMembersOnly) {
    struct Row {
        const char* name;
        std::string body;
        std::optional<double> used; // no value: the optional quota is left out
    };
    // With a limit of 100 and a default of 0 remaining, a left-out or null member reads as 100
    // used, and "60" as 100 - 60 = 40. In the last row the limit is gone as well, so the default
    // does not make a missing window look used up.
    const std::vector<Row> rows = {
        {"left out", R"({"d": {"limit": "100"}})", 100},
        {"null", R"({"d": {"limit": "100", "remaining": null}})", 100},
        {"a number as text", R"({"d": {"limit": "100", "remaining": "60"}})", 40},
        {"not a number", R"({"d": {"limit": "100", "remaining": "many"}})", std::nullopt},
        {"no window at all", "{}", std::nullopt},
    };
    // Being optional, the quota disappears when its amounts are unknown; a plain one would show 0
    // of 0.
    const auto profile = quotrix::ProviderProfile::decode(R"({
        "id": "k", "label": "K", "request": {"url": "https://x.example"},
        "quotas": [{"id": "w", "label": "W", "optional": true, "limit": "$.d.limit",
                    "remaining": {"path": "$.d.remaining", "default": 0}}]})");
    ASSERT_TRUE(profile.ok());
    for (const Row& row : rows) {
        const auto result = quotrix::ProfileExecutor::payload(*profile, reply(row.body), now);
        // This stops the test before the first quota is read from an empty list.
        ASSERT_EQ(result.quotas.size(), row.used ? 1u : 0u) << row.name;
        if (row.used) {
            EXPECT_EQ(result.quotas[0].used, *row.used) << row.name;
        }
    }
}

} // namespace

namespace {

// id, label, used, limit and unit of every quota, in order.
std::vector<std::string> described(const QuotaPayload& payload) {
    std::vector<std::string> lines;
    for (const Quota& quota : payload.quotas) {
        // The stream prints six significant digits by default, so 763 scaled by two decimal places
        // reads 7.63 whatever its last binary digits are.
        std::ostringstream line;
        line << quota.id << " \"" << quota.label << "\" " << quota.used << "/" << quota.limit;
        // Unit, balance and state are written only when present, so an expected line without them
        // also proves that they are not set.
        if (!quota.unit.empty())
            line << " " << quota.unit;
        if (quota.balance)
            line << " balance " << *quota.balance;
        if (quota.state)
            line << " " << wireString(*quota.state);
        lines.push_back(line.str());
    }
    return lines;
}

} // namespace

// A list the service decides expands into one quota per element, named by the element.
TEST(ProfileExecutor, ListsExpandIntoOneQuotaPerElement) {
    // One name fills both texts in different ways: "Opus 5" becomes weekly_opus_5 in the id, in
    // lower case with an underscore, but stays "Opus 5" in the label.
    const std::string spec =
        R"({"id": "weekly_{model.name}", "label": "{model.name} weekly limit",)"
        R"( "each": {"path": "$.limits", "where": {"path": "$.kind", "equals": "weekly"}},)"
        R"( "used": "$.percent", "limit": 100, "resets_at": "$.resets_at",)"
        R"( "state": "$.severity", "optional": true})";
    struct Case {
        std::string name;
        std::string body;
        std::vector<std::string> quotas;
    };
    // The word "warning" comes out as the state near_limit. In the third case both names clean up
    // to "Evil Name" and so give the same id; the first element wins, which is why 1 and not 2 is
    // shown.
    const std::vector<Case> cases = {
        {"filters by kind; paths read the element; the service's word is kept",
         R"({"limits": [{"kind": "weekly", "model": {"name": "Opus 5"}, "percent": 93,)"
         R"( "severity": "warning"}, {"kind": "session", "model": {"name": "Opus 5"},)"
         R"( "percent": 10}, {"kind": "weekly", "model": {"name": "Haiku"}, "percent": "4"}]})",
         {"weekly_opus_5 \"Opus 5 weekly limit\" 93/100 near_limit",
          "weekly_haiku \"Haiku weekly limit\" 4/100"}},
        {"an element without the named member is skipped, as is one whose amount is null",
         R"({"limits": [{"kind": "weekly", "percent": 5}, {"kind": "weekly",)"
         R"( "model": {"name": "A"}, "percent": null}, {"kind": "weekly",)"
         R"( "model": {"name": "B"}, "percent": 7}]})",
         {"weekly_b \"B weekly limit\" 7/100"}},
        {"names from the service are cleaned; two alike are shown once",
         R"({"limits": [{"kind": "weekly", "model": {"name": "Evil\u202e\n\tName"}, "percent": 1},)"
         R"( {"kind": "weekly", "model": {"name": "Evil\u202e Name"}, "percent": 2}]})",
         {"weekly_evil_name \"Evil Name weekly limit\" 1/100"}},
        {"no list, a list of something else, or an object expand to nothing",
         R"({"limits": {"kind": "weekly"}})",
         {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(described(ProfileExecutor::payload(profileWithQuotas(spec), reply(c.body), now)),
                  c.quotas)
            << c.name;

    // A long list gives at most the cap; a long name is cut.
    std::string many = R"({"limits": [)";
    // The counter at the end of each name keeps the 40 ids apart, since elements with equal ids
    // would be merged before the cap mattered. Only the first name is long: 200 letters and a
    // digit.
    for (int i = 0; i < 40; ++i)
        many += std::string(i ? "," : "") +
                R"({"kind": "weekly", "percent": 1, "model": {"name": ")" +
                std::string(i == 0 ? 200 : 1, 'x') + std::to_string(i) + R"("}})";
    const QuotaPayload capped =
        ProfileExecutor::payload(profileWithQuotas(spec), reply(many + "]}"), now);
    ASSERT_EQ(capped.quotas.size(), QuotaExpansion::maximumQuotas);
    // size() counts bytes, and the bound allows 64 characters of three UTF-8 bytes each, 192 in
    // all. Uncut, the name alone would take 201.
    EXPECT_LE(capped.quotas[0].label.size(), 64u * 3);
    // The spec's label ends in "weekly limit", so an ellipsis at the very end shows that the
    // finished label is cut, not just the name inside it.
    EXPECT_TRUE(capped.quotas[0].label.ends_with("\u2026"));
}

// An optional fallback never shows a window twice and fills in the reset time it has.
TEST(ProfileExecutor, FallbacksFillInWithoutRepeatingAWindow) {
    // Both specs carry the same id. The first reads the list and the second the top-level window,
    // and their order decides whose amount is kept.
    const ProviderProfile profile = profileWithQuotas(
        R"({"id": "five_hour", "label": "5-hour limit", "each": {"path": "$.limits"},)"
        R"( "used": "$.percent", "limit": 100, "resets_at": "$.resets_at", "optional": true},)"
        R"({"id": "five_hour", "label": "5-hour limit", "used": "$.five_hour.utilization",)"
        R"( "limit": 100, "resets_at": "$.five_hour.resets_at", "optional": true})");
    const QuotaPayload listed = ProfileExecutor::payload(
        profile,
        reply(R"({"limits": [{"percent": 40}], "five_hour": {"utilization": 39,)"
              R"( "resets_at": "2025-01-01T00:00:00Z"}})"),
        now);
    ASSERT_EQ(listed.quotas.size(), 1u);
    // The listed 40 stays although the fallback reads 39; the fallback only supplies the reset
    // time that the list element lacks.
    EXPECT_EQ(listed.quotas[0].used, 40);
    EXPECT_EQ(listed.quotas[0].resetsAt, timestampFromSecondsSince1970(newYear2025));
    // Without a list the first spec expands to nothing, so the second one gives the quota by
    // itself.
    const QuotaPayload older =
        ProfileExecutor::payload(profile, reply(R"({"five_hour": {"utilization": 39}})"), now);
    EXPECT_EQ(described(older), std::vector<std::string>{"five_hour \"5-hour limit\" 39/100"});
}

TEST(ProfileExecutor, BalancesMoneyAndTheServicesWordOnAWindow) {
    struct Case {
        std::string name;
        std::string members;
        std::string body;
        std::vector<std::string> quotas;
    };
    // A balance also fills the used amount, with a limit of 0 when none is given. An exponent
    // divides both amounts by a power of ten: 763 and 10000 with exponent 2 give 7.63 and 100. In
    // the used-up window, 4 remaining would mean 96 used, but the condition overrides that with
    // 100. With several absent_when conditions one match is enough: x is true and does not match,
    // y does.
    const std::vector<Case> cases = {
        {"a balance needs no limit and may be empty or a debt",
         R"("unit": "USD", "balance": "$.left")",
         R"({"left": "-3.5"})",
         {"q \"Q\" -3.5/0 USD balance -3.5"}},
        {"minor units with the reply's exponent and currency",
         R"("unit": "USD", "unit_from": "$.c", "used": "$.spent", "limit": "$.cap",)"
         R"( "exponent": "$.e")",
         R"({"spent": 763, "cap": 10000, "c": "EUR", "e": 2})",
         {"q \"Q\" 7.63/100 EUR"}},
        {"an exponent that cannot be read leaves the amounts unknown",
         R"("used": "$.spent", "limit": 100, "exponent": "$.e")",
         R"({"spent": 763, "e": 12})",
         {"q \"Q\" 0/0"}},
        {"the unit falls back when the reply names none",
         R"("unit": "USD", "unit_from": "$.c", "balance": 2)",
         R"({"c": ""})",
         {"q \"Q\" 2/0 USD balance 2"}},
        {"a window the account does not have is left out",
         R"("remaining": "$.r", "limit": 100, "absent_when": {"path": "$.s", "equals": 3})",
         R"({"r": 100, "s": 3})",
         {}},
        {"any of several conditions leaves it out",
         R"("balance": "$.b", "absent_when": [{"path": "$.x", "equals": false},)"
         R"( {"path": "$.y", "equals": true}])",
         R"({"b": "5", "x": true, "y": true})",
         {}},
        {"a window the service calls used up reads as all used",
         R"("remaining": "$.r", "limit": 100, "used_up_when": {"path": "$.s", "equals": 2})",
         R"({"r": 4, "s": 2})",
         {"q \"Q\" 100/100 used_up"}},
        {"a used-up balance keeps its amount",
         R"("unit": "CNY", "balance": "$.b", "used_up_when": {"path": "$.ok", "equals": false})",
         R"({"b": "5.00", "ok": false})",
         {"q \"Q\" 5/0 CNY balance 5 used_up"}},
        {"a word the kit does not know leaves the state to the amounts",
         R"("used": 5, "limit": 10, "state": "$.w")",
         R"({"w": "purple"})",
         {"q \"Q\" 5/10"}},
        {"a constant state",
         R"("balance": -1, "state": "normal")",
         "{}",
         {"q \"Q\" -1/0 balance -1 normal"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(described(ProfileExecutor::payload(
                      profileWithQuotas(R"({"id": "q", "label": "Q", )" + c.members + "}"),
                      reply(c.body), now)),
                  c.quotas)
            << c.name;
}

TEST(ProfileExecutor, PeriodsResetAtTheNextStartInUTC) {
    // 2025-01-02T02:24:05.25Z, a Thursday.
    struct Case {
        std::string word;
        std::optional<Timestamp> resetsAt;
    };
    // Weeks start on Monday, so the Thursday in `now` leads to 6 January. A period word that is
    // not known gives no reset time, not a guess.
    const std::vector<Case> cases = {
        {"daily", ContractTime::parseStrict("2025-01-03T00:00:00Z")},
        {"weekly", ContractTime::parseStrict("2025-01-06T00:00:00Z")},
        {"monthly", ContractTime::parseStrict("2025-02-01T00:00:00Z")},
        {"yearly", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(evaluateOne(R"("used": 1, "limit": 2, "resets_at": "$.r",)"
                              R"( "resets_at_format": "period")",
                              R"({"r": ")" + c.word + R"("})")
                      .resetsAt,
                  c.resetsAt)
            << c.word;
    // On a Monday at 10:00 the current week has already begun, so the next start is a full week
    // on, 13 January, not the midnight just past.
    const Timestamp monday = *ContractTime::parseStrict("2025-01-06T10:00:00Z");
    const QuotaPayload onMonday = ProfileExecutor::payload(
        profileWithQuotas(R"({"id": "q", "label": "Q", "used": 1, "limit": 2,)"
                          R"( "resets_at": "weekly", "resets_at_format": "period"})"),
        reply("{}"), monday);
    EXPECT_EQ(onMonday.quotas.at(0).resetsAt, ContractTime::parseStrict("2025-01-13T00:00:00Z"));
}

// A window named by its length fills in the placeholder and keeps the rest of its name.
TEST(ProfileExecutor, WindowNamesFillThePlaceholder) {
    // 604800 seconds are 7 days, which puts "weekly" in the id and "weekly limit" in the label.
    const Quota review =
        ProfileExecutor::payload(
            profileWithQuotas(R"({"id": "code_review_{@window}", "label": "Code review {@window}",)"
                              R"( "used": 3, "limit": 100, "window_seconds": "$.s"})"),
            reply(R"({"s": 604800})"), now)
            .quotas.at(0);
    EXPECT_EQ(review.id, "code_review_weekly");
    EXPECT_EQ(review.label, "Code review weekly limit");
    // Here the placeholder comes first and the length is a constant in the profile: 18000 seconds
    // are 5 hours. The brackets in the label are kept as written.
    const Quota leading =
        ProfileExecutor::payload(
            profileWithQuotas(R"({"id": "{@window}_x", "label": "{@window} [x]", "used": 3,)"
                              R"( "limit": 100, "window_seconds": 18000})"),
            reply("{}"), now)
            .quotas.at(0);
    EXPECT_EQ(leading.id, "five_hour_x");
    EXPECT_EQ(leading.label, "5-hour limit [x]");
}
