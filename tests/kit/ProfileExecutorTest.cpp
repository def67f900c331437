#include "kit/ProfileExecutor.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace quotrix;

namespace {

const Timestamp now = timestampFromSecondsSince1970(1735787045.25);
// 2025-01-01T00:00:00Z
constexpr double newYear2025 = 1735689600;

JSONValue reply(const std::string& text) {
    const auto parsed = JSONValue::parse(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? *parsed : JSONValue();
}

ProviderProfile profileWithQuotas(const std::string& quotas) {
    const auto decoded = ProviderProfile::decode(
        R"({"id": "p", "label": "P", "request": {"url": "https://x.test"}, "quotas": [)" + quotas +
        "]}");
    EXPECT_TRUE(decoded.ok()) << (decoded.ok() ? "" : decoded.error().message);
    return decoded.ok() ? *decoded : ProviderProfile{};
}

// The one quota that `members` (a quota spec's members besides id and label) gives on `body`.
Quota evaluateOne(const std::string& members, const std::string& body) {
    const QuotaPayload result = ProfileExecutor::payload(
        profileWithQuotas(R"({"id": "q", "label": "Q", )" + members + "}"), reply(body), now);
    EXPECT_EQ(result.quotas.size(), 1u);
    return result.quotas.empty() ? Quota{} : result.quotas[0];
}

TEST(ProfileExecutor, ClaudeCodeProfileOnItsReplies) {
    const ProviderProfile claude = ProviderProfile::claudeCode();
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
    EXPECT_EQ(result.schemaVersion, 2);

    // A window the reply reports as null, or leaves out, is not shown at all.
    struct Case {
        std::string body;
        std::vector<double> used;
    };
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
        EXPECT_EQ(used, row.used);
    }
}

TEST(ProfileExecutor, AmountsAndLimits) {
    struct Case {
        std::string members;
        std::string body;
        double used;
        double limit;
    };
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
        EXPECT_EQ(quota.used, row.used);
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
        const Quota quota = evaluateOne(R"("limit": 1, "used": 0, )" + row.members, row.body);
        ASSERT_EQ(quota.resetsAt.has_value(), row.resetsAt.has_value());
        if (quota.resetsAt) {
            EXPECT_NEAR(secondsSince1970(*quota.resetsAt), *row.resetsAt, 1e-6);
        }
        // The reset time never changes the amounts.
        EXPECT_EQ(quota.limit, 1);
    }
}

TEST(ProfileExecutor, EveryQuotaSpecGivesAQuotaInOrder) {
    const ProviderProfile profile = profileWithQuotas(
        R"({"id": "a", "label": "A", "unit": "req", "used": "$.missing", "limit": 10},
           {"id": "b", "label": "B", "used": "$.b", "limit": 20})");
    const QuotaPayload result = ProfileExecutor::payload(profile, reply(R"({"b": 4})"), now);
    const std::vector<Quota> expected = {{"a", "A", 0, 0, "req", std::nullopt},
                                         {"b", "B", 4, 20, "", std::nullopt}};
    EXPECT_EQ(result.quotas, expected);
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
    const std::vector<Row> rows = {
        {"left out", R"({"d": {"limit": "100"}})", 100},
        {"null", R"({"d": {"limit": "100", "remaining": null}})", 100},
        {"a number as text", R"({"d": {"limit": "100", "remaining": "60"}})", 40},
        {"not a number", R"({"d": {"limit": "100", "remaining": "many"}})", std::nullopt},
        {"no window at all", "{}", std::nullopt},
    };
    const auto profile = quotrix::ProviderProfile::decode(R"({
        "id": "k", "label": "K", "request": {"url": "https://x.example"},
        "quotas": [{"id": "w", "label": "W", "optional": true, "limit": "$.d.limit",
                    "remaining": {"path": "$.d.remaining", "default": 0}}]})");
    ASSERT_TRUE(profile.ok());
    for (const Row& row : rows) {
        const auto result = quotrix::ProfileExecutor::payload(*profile, reply(row.body), now);
        ASSERT_EQ(result.quotas.size(), row.used ? 1u : 0u) << row.name;
        if (row.used) {
            EXPECT_EQ(result.quotas[0].used, *row.used) << row.name;
        }
    }
}

} // namespace
