/*
 * Tests how a chosen plan changes the quotas shown for a provider, and how plans are named and
 * stored. Payloads are built by two helpers: one makes the input, the other derives the expected
 * result from that input, so a case states only what should differ. Cases where nothing may change
 * use the input itself as the expected value.
 */
#include "kit/CodexPlan.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using namespace quotrix;

const Timestamp now = timestampFromSecondsSince1970(1765872000);
// 3 * 86400 = 259200 seconds after `now`. It differs from `now`, so a result that took its reset
// time from the wrong quota would show.
const Timestamp inThreeDays = now + Seconds(3 * 86400);

// Carries an error as well as quotas, so the cases also cover a payload whose last fetch failed;
// weekly() copies these fields into the expected result.
QuotaPayload payload(std::string provider, std::vector<Quota> quotas) {
    QuotaPayload result;
    result.provider = {std::move(provider), "P"};
    result.fetchedAt = now;
    result.ok = false;
    result.error = QuotaError::rateLimited;
    result.quotas = std::move(quotas);
    return result;
}

// Replaces the whole list with one quota, so an expected payload made here also says that the
// others are dropped. The id and title are fixed, while the figures, unit and reset time come from
// the quota that was picked.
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

// With pro, five_hour is picked by its id and not its position: in `codex` it comes second and
// still gives 40 of 100. When its limit is 0, the first quota with a limit is taken, so `fallback`
// gives 12 of 50 from "x" and not 7 of 9 from "other". If every limit is 0 there is nothing to
// pick and the payload stays. It also stays when a quota already has the id "weekly" or "10_day",
// even with a usable five_hour beside it in the first case.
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
    const QuotaPayload namedByLength =
        payload("codex", {fiveHour, Quota{"weekly", "Weekly limit", 9, 100, "", inThreeDays}});
    const QuotaPayload tenDays =
        payload("codex", {Quota{"10_day", "10-day limit", 9, 100, "", inThreeDays}});
    const std::vector<PlanCase> cases = {
        {.name = "pro takes five_hour",
         .payload = codex,
         .plan = CodexPlan::pro,
         .expected = weekly(codex, 40, 100, "%", inThreeDays)},
        {.name = "plus unchanged", .payload = codex, .plan = CodexPlan::plus, .expected = codex},
        {.name = "other provider unchanged",
         .payload = claude,
         .plan = CodexPlan::pro,
         .expected = claude},
        {.name = "provider id compared exactly",
         .payload = nearlyCodex,
         .plan = CodexPlan::pro,
         .expected = nearlyCodex},
        {.name = "five_hour without limit falls back",
         .payload = fallback,
         .plan = CodexPlan::pro,
         .expected = weekly(fallback, 12, 50, "req", std::nullopt)},
        {.name = "every limit 0 unchanged",
         .payload = allZero,
         .plan = CodexPlan::pro,
         .expected = allZero},
        {.name = "windows named by their length unchanged",
         .payload = namedByLength,
         .plan = CodexPlan::pro,
         .expected = namedByLength},
        {.name = "a window of days unchanged",
         .payload = tenDays,
         .plan = CodexPlan::pro,
         .expected = tenDays},
    };
    // The name is printed on failure because all the cases share this one check.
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
    // Raw values match exactly: no change of case, no trimming, and no default plan for an empty
    // or unknown text.
    for (const char* text : {"Pro", "PRO", " pro", "", "team"})
        EXPECT_EQ(codexPlanFromRawValue(text), std::nullopt) << text;

    // Running over the full list makes a newly listed plan prove that it survives being stored and
    // read back. The ASSERT has to come before the dereference, which needs a value.
    for (const CodexPlan plan : allCodexPlans) {
        const Decoded<CodexPlan> read = decodeCodexPlan(encodeCodexPlan(plan), "plan");
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(*read, plan);
    }
    EXPECT_FALSE(decodeCodexPlan(JSONValue("Pro"), "plan").ok());
    // A number is reported as the wrong type; for the unknown text above, only the failure itself
    // is checked.
    EXPECT_EQ(decodeCodexPlan(JSONValue(1), "plan").error().kind,
              DecodingError::Kind::typeMismatch);
}

} // namespace
