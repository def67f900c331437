#include "kit/CodexPlan.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using namespace quotrix;

const Timestamp now = timestampFromSecondsSince1970(1765872000);
const Timestamp inThreeDays = now + Seconds(3 * 86400);

QuotaPayload payload(std::string provider, std::vector<Quota> quotas) {
    QuotaPayload result;
    result.provider = {std::move(provider), "P"};
    result.fetchedAt = now;
    result.ok = false;
    result.error = QuotaError::rateLimited;
    result.quotas = std::move(quotas);
    return result;
}

QuotaPayload weekly(const QuotaPayload& base, double used, double limit, std::string unit,
                    std::optional<Timestamp> resetsAt) {
    QuotaPayload result = base;
    result.quotas = {Quota{"weekly", "Weekly limit", used, limit, std::move(unit), resetsAt}};
    return result;
}

struct PlanCase {
    const char* name;
    QuotaPayload payload;
    CodexPlan plan;
    QuotaPayload expected;
};

TEST(CodexPlan, ApplyingProPresentsTheWindowAsWeekly) {
    const Quota fiveHour{"five_hour", "5-hour limit", 40, 100, "%", inThreeDays};
    const Quota other{"other", "Other", 7, 9, "", std::nullopt};
    const Quota emptyFiveHour{"five_hour", "5-hour limit", 3, 0, "", now};
    const Quota x{"x", "X", 12, 50, "req", std::nullopt};
    const QuotaPayload codex = payload("codex", {other, fiveHour});
    const QuotaPayload fallback = payload("codex", {emptyFiveHour, x, other});
    const QuotaPayload allZero = payload("codex", {emptyFiveHour, Quota{"y", "Y", 1, 0, "", now}});
    const QuotaPayload claude = payload("claude-code", {fiveHour});
    const QuotaPayload nearlyCodex = payload("Codex", {fiveHour});
    const std::vector<PlanCase> cases = {
        {"pro takes five_hour", codex, CodexPlan::pro, weekly(codex, 40, 100, "%", inThreeDays)},
        {"plus unchanged", codex, CodexPlan::plus, codex},
        {"other provider unchanged", claude, CodexPlan::pro, claude},
        {"provider id compared exactly", nearlyCodex, CodexPlan::pro, nearlyCodex},
        {"five_hour without limit falls back", fallback, CodexPlan::pro,
         weekly(fallback, 12, 50, "req", std::nullopt)},
        {"every limit 0 unchanged", allZero, CodexPlan::pro, allZero},
    };
    for (const PlanCase& c : cases)
        EXPECT_EQ(applying(c.payload, c.plan), c.expected) << c.name;
}

TEST(CodexPlan, NamesAndRawValues) {
    EXPECT_EQ(title(CodexPlan::plus), "Plus");
    EXPECT_EQ(summary(CodexPlan::plus), "5-hour and weekly limits");
    EXPECT_EQ(title(CodexPlan::pro), "Pro");
    EXPECT_EQ(summary(CodexPlan::pro), "Weekly limit only");

    EXPECT_EQ(codexPlanFromRawValue("pro"), CodexPlan::pro);
    EXPECT_EQ(codexPlanFromRawValue("plus"), CodexPlan::plus);
    for (const char* text : {"Pro", "PRO", " pro", "", "team"})
        EXPECT_EQ(codexPlanFromRawValue(text), std::nullopt) << text;

    for (const CodexPlan plan : allCodexPlans) {
        const Decoded<CodexPlan> read = decodeCodexPlan(encodeCodexPlan(plan), "plan");
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(*read, plan);
    }
    EXPECT_FALSE(decodeCodexPlan(JSONValue("Pro"), "plan").ok());
    EXPECT_EQ(decodeCodexPlan(JSONValue(1), "plan").error().kind,
              DecodingError::Kind::typeMismatch);
}

} // namespace
