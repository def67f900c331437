/*
 * Pins down how a payload's age and outcome become a level, and how quotas become fractions,
 * states, a sort order and display text. Tables of inputs and expected results probe each
 * threshold from both sides, and extreme or non-finite numbers must still give a defined answer.
 * Time comes in as the fixed instant now or as explicit timestamps, and the time zone as an offset
 * in seconds, so results do not depend on the machine's clock or zone. The windowText checks come
 * late because they combine the percent, amount, reset and state wording that earlier tests check
 * separately.
 */
#include "kit/Derivation.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

using namespace quotrix;
using namespace quotrix::Derivation;

// A Tuesday at 08:00 UTC, as the dateText checks show. The expected weekdays and dates are worked
// out from this instant, so moving it means recalculating them; ages and countdowns are relative
// and would still hold.
const Timestamp now = timestampFromSecondsSince1970(1765872000);
const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Builds a payload whose age is counted back from now; a negative secondsAgo puts the fetch in the
// future. The outcome flag and the error are set independently, so a row can pair any age with any
// failure.
QuotaPayload fetched(double secondsAgo, bool ok = true,
                     std::optional<QuotaError> error = std::nullopt) {
    QuotaPayload payload;
    payload.provider = {"codex", "Codex"};
    payload.fetchedAt = now - Seconds(secondsAgo);
    payload.ok = ok;
    payload.error = error;
    // The quota stays at 1 of 10 in every payload, so only age and outcome differ between the rows
    // that use this helper.
    payload.quotas = {Quota{"five_hour", "5-hour limit", 1, 10, "", std::nullopt}};
    return payload;
}

struct LevelCase {
    const char* name;
    QuotaPayload payload;
    Level level;
};

// Age alone gives fresh below 30 minutes, aging from exactly 30 and stale from exactly 120. A
// failed fetch raises a fresh level to aging but does not lower a stale one, and expired
// authorization outranks both.
TEST(Derivation, LevelFromAgeAndOutcome) {
    const std::vector<LevelCase> cases = {
        {"29m 59s ok", fetched(29 * 60 + 59), Level::fresh},
        {"exactly 30m", fetched(30 * 60), Level::aging},
        {"119m 59s", fetched(119 * 60 + 59), Level::aging},
        {"exactly 120m", fetched(120 * 60), Level::stale},
        {"1m failed on network", fetched(60, false, QuotaError::network), Level::aging},
        {"1m auth expired", fetched(60, false, QuotaError::authExpired), Level::reauth},
        {"stale and auth expired", fetched(10 * 3600, false, QuotaError::authExpired),
         Level::reauth},
        {"stale and failed", fetched(10 * 3600, false, QuotaError::rateLimited), Level::stale},
        {"10m in the future", fetched(-600), Level::fresh},
    };
    for (const LevelCase& c : cases)
        EXPECT_EQ(level(c.payload, now), c.level) << c.name;
    // The age itself is not clamped: a fetch 600 seconds ahead gives -10 minutes, and it is the
    // level that treats this as fresh.
    EXPECT_DOUBLE_EQ(ageMinutes(fetched(-600), now), -10);
}

// Badges and alerts go together: the two levels with a badge are the two that alert, while aging
// stays silent on both.
TEST(Derivation, BadgesAndAlerts) {
    EXPECT_EQ(badge(Level::fresh), std::nullopt);
    EXPECT_EQ(badge(Level::aging), std::nullopt);
    EXPECT_EQ(badge(Level::stale), "STALE");
    EXPECT_EQ(badge(Level::reauth), "RE-AUTH");
    EXPECT_FALSE(isAlert(Level::fresh));
    EXPECT_FALSE(isAlert(Level::aging));
    EXPECT_TRUE(isAlert(Level::stale));
    EXPECT_TRUE(isAlert(Level::reauth));
}

struct TextCase {
    double seconds;
    std::string text;
};

// Ages round to the nearest minute before they are split into units. So 59m 40s becomes 60 minutes
// and reads "1h 0m ago", and 23h 59m 50s reads "1d ago". From a day on, hours are dropped rather
// than rounded: 47 hours is still "1d ago".
TEST(Derivation, AgeText) {
    const std::vector<TextCase> cases = {
        {-600, "just now"},
        {0, "just now"},
        {29, "just now"},
        {30, "1m ago"},
        {5 * 60, "5m ago"},
        {59 * 60 + 29, "59m ago"},
        {59 * 60 + 40, "1h 0m ago"},
        {2 * 3600 + 5 * 60, "2h 5m ago"},
        {23 * 3600 + 59 * 60 + 29, "23h 59m ago"},
        {23 * 3600 + 59 * 60 + 50, "1d ago"},
        {47 * 3600, "1d ago"},
        {3 * 86400 + 3600, "3d ago"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(ageText(fetched(c.seconds), now), c.text) << c.seconds;

    // Ages beyond the 64-bit range: any text, as long as it does not fail.
    EXPECT_TRUE(ageText(fetched(1e300), now).ends_with("d ago"));

    QuotaPayload unknown = fetched(0);
    // An infinitely old fetch has no age to show, unlike the finite but huge 1e300 above, which
    // still ends in days.
    unknown.fetchedAt = timestampFromSecondsSince1970(-inf);
    EXPECT_EQ(ageText(unknown, now), "age unknown");
}

// Unlike ages, countdowns round to whole seconds first and then cut down to the unit. 0.4 s rounds
// to zero and reads "resetting", 0.5 s rounds to 1 and reads "resets in 0m", and 3599 s stays at
// 59m instead of becoming an hour.
TEST(Derivation, ResetText) {
    const std::vector<TextCase> cases = {
        {-5, "resetting"},
        {0.4, "resetting"},
        {0.5, "resets in 0m"},
        {59, "resets in 0m"},
        {45 * 60, "resets in 45m"},
        {3599, "resets in 59m"},
        {3600, "resets in 1h 0m"},
        {2 * 3600 + 5 * 60 + 59, "resets in 2h 5m"},
        {86399, "resets in 23h 59m"},
        {86400, "resets in 1d 0h"},
        {90061, "resets in 1d 1h"},
        {3 * 86400 + 4 * 3600 + 3599, "resets in 3d 4h"},
    };
    for (const TextCase& c : cases) {
        // Only the reset time matters here; the usage of 0 out of 1 is filler.
        const Quota quota{"q", "Q", 0, 1, "", now + Seconds(c.seconds)};
        EXPECT_EQ(resetText(quota, now), c.text) << c.seconds;
    }
    // A missing reset has its own text, so it cannot be mistaken for one that is due now.
    EXPECT_EQ(resetText(Quota{"q", "Q", 0, 1, "", std::nullopt}, now), "reset unknown");
    // Centuries away: any text, as long as it does not fail.
    EXPECT_FALSE(resetText(Quota{"q", "Q", 0, 1, "", now + Seconds(1e300)}, now).empty());
}

struct FractionCase {
    double used;
    double limit;
    std::optional<double> fraction;
};

// A fraction exists only when the limit is above zero and the quotient is finite. 1e308 / 1e-308
// has two finite operands but overflows to infinity, so checking the inputs alone would not be
// enough. Overuse (1.5) and negative use (-0.25) pass through unclamped.
TEST(Derivation, FractionOnlyWithAPositiveLimit) {
    const std::vector<FractionCase> cases = {
        {5, 10, 0.5},
        {15, 10, 1.5},
        {-1, 4, -0.25},
        {5, 0, std::nullopt},
        {5, -2, std::nullopt},
        {inf, 10, std::nullopt},
        {nan, 10, std::nullopt},
        {1, nan, std::nullopt},
        {1e308, 1e-308, std::nullopt},
    };
    // Exact comparison works because 0.5, 1.5 and -0.25 have exact binary forms.
    for (const FractionCase& c : cases)
        EXPECT_EQ(fraction(Quota{"q", "Q", c.used, c.limit, "", std::nullopt}), c.fraction)
            << c.used << " / " << c.limit;
}

// Clamps to the range 0 to 1 and keeps a missing value missing. Infinity becomes 0 and not 1, so a
// plain min and max would give a different result for it.
TEST(Derivation, ClampedFraction) {
    EXPECT_EQ(clampedFraction(std::nullopt), std::nullopt);
    EXPECT_EQ(clampedFraction(1.7), 1.0);
    EXPECT_EQ(clampedFraction(-0.2), 0.0);
    EXPECT_EQ(clampedFraction(0.3), 0.3);
    EXPECT_EQ(clampedFraction(nan), 0.0);
    EXPECT_EQ(clampedFraction(inf), 0.0);
}

struct PercentCase {
    std::optional<double> fraction;
    std::string text;
};

// Halves round away from zero: 0.425 is 42.5 percent and shows 43%, -0.005 shows -1%. A small
// negative that rounds to zero loses its sign, so -0.004 shows "0%" and not "-0%". Values over
// 100% are shown as they are.
TEST(Derivation, PercentText) {
    const std::vector<PercentCase> cases = {
        {std::nullopt, "--%"}, {0.425, "43%"}, {0.005, "1%"},   {0.004, "0%"},  {0, "0%"},
        {1, "100%"},           {1.5, "150%"},  {-0.005, "-1%"}, {-0.004, "0%"},
    };
    // The -99 only labels a failing row that has no fraction.
    for (const PercentCase& c : cases)
        EXPECT_EQ(percentText(c.fraction), c.text) << c.fraction.value_or(-99);
    // Chains the two functions: a zero limit gives no fraction, which in turn gives the
    // placeholder.
    EXPECT_EQ(percentText(fraction(Quota{"q", "Q", 5, 0, "", std::nullopt})), "--%");
    // Beyond the 64-bit range: any text that does not fail.
    EXPECT_FALSE(percentText(1e300).empty());
}

struct NumberCase {
    double number;
    std::string text;
};

// The unrounded number picks the form. Below 10000 it is a whole number, so 9999.5 prints as 10000
// without a suffix; from 10000 it gets one decimal, so 99999 prints as 100.0k; from 100000 it gets
// none. Thousands are the largest unit, and negative numbers are not shortened.
TEST(Derivation, CompactNumber) {
    const std::vector<NumberCase> cases = {
        {inf, "--"},      {nan, "--"},        {0, "0"},
        {12, "12"},       {-3, "-3"},         {-0.4, "0"},
        {2.5, "3"},       {-2.5, "-3"},       {9999, "9999"},
        {9999.4, "9999"}, {9999.5, "10000"},  {10000, "10.0k"},
        {12345, "12.3k"}, {99999, "100.0k"},  {100000, "100k"},
        {123456, "123k"}, {1234567, "1235k"}, {-123456789, "-123456789"},
    };
    for (const NumberCase& c : cases)
        EXPECT_EQ(compactNumber(c.number), c.text) << c.number;
    EXPECT_FALSE(compactNumber(-1e300).empty());
}

struct UsageCase {
    Quota quota;
    std::string text;
};

// Both sides go through the compact form, a limit that is not positive shows as "--", and an empty
// unit leaves no trailing space.
TEST(Derivation, UsageText) {
    const std::vector<UsageCase> cases = {
        {{"q", "Q", 42, 100, "", std::nullopt}, "42 / 100"},
        {{"q", "Q", 12345, 0, "tokens", std::nullopt}, "12.3k / -- tokens"},
        {{"q", "Q", 1.5, 250000, "requests", std::nullopt}, "2 / 250k requests"},
        {{"q", "Q", nan, -1, "", std::nullopt}, "-- / --"},
    };
    for (const UsageCase& c : cases)
        EXPECT_EQ(usageText(c.quota), c.text);
}

} // namespace

namespace {

// The weekday and time on this computer's clock, across the day and week boundaries.
TEST(Derivation, ClockText) {
    struct Row {
        const char* name;
        double secondsSince1970;
        long offset;
        std::string expected;
    };
    // The offset is added before the weekday is taken, so 23:30 on Wednesday with two hours added
    // reads 01:30 on Thursday. Seconds are cut off: 09:30:59.9 stays 09:30. One minute before the
    // epoch must step back to the previous day, not to a negative time.
    const std::vector<Row> rows = {
        {"the first day", 0, 0, "Thu 00:00"},
        {"ahead past midnight", 1797463800, 2 * 3600, "Thu 01:30"}, // Wed 2026-12-16 23:30Z
        {"behind before midnight", 1797463800 + 3600, -5 * 3600, "Wed 19:30"},
        {"seconds dropped", 1797413459.9, 0, "Wed 09:30"},
        {"before 1970", -60, 0, "Wed 23:59"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(clockText(timestampFromSecondsSince1970(row.secondsSince1970), row.offset),
                  row.expected)
            << row.name;
}

// A quota without a reset says nothing about one; one that could not be read says so.
TEST(Derivation, WindowTextWithoutResetOrAmount) {
    EXPECT_EQ(windowText(Quota{"q", "Requests", 5, 20, "", std::nullopt}, now, 0),
              "Requests: 25% used");
    EXPECT_EQ(windowText(Quota{"q", "Requests", 0, 0, "", std::nullopt}, now, 0),
              "Requests: not reported");
    EXPECT_EQ(windowText(Quota{"q", "Soon", 5, 20, "", now + Seconds(59)}, now, 0),
              "Soon: 25% used, resets in 0m");
}

// Makes a balance quota: there is no limit, hence no fraction, and the amount is held both as
// usage and as balance. Without a stated state, the state follows from the amount; a stated one
// takes precedence.
Quota balanceOf(double amount, std::string unit, std::optional<QuotaState> said = {}) {
    Quota quota{"b", "Balance", amount, 0, std::move(unit), std::nullopt};
    quota.balance = amount;
    quota.state = said;
    return quota;
}

TEST(Derivation, MoneyKeepsItsCurrencysDecimals) {
    struct Case {
        double amount;
        std::string unit;
        std::string text;
    };
    // The currency code sets the decimals: two for USD, none for JPY, three for KWD. Money is
    // never shortened to thousands, and an amount that rounds to zero drops its minus sign. Units
    // that are not upper-case currency codes, including "usd" and the empty unit, fall back to the
    // compact count, so 3.2 becomes 3.
    const std::vector<Case> cases = {
        {3.2, "USD", "3.20 USD"},
        {0.4, "USD", "0.40 USD"},
        {74.745, "EUR", "74.75 EUR"},
        {-0.001, "USD", "0.00 USD"},
        {1234.5, "JPY", "1235 JPY"},
        {1.2345, "KWD", "1.235 KWD"},
        {12345678, "CNY", "12345678.00 CNY"},
        {12345, "tokens", "12.3k tokens"},
        {3.2, "", "3"},
        {3.2, "usd", "3 usd"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(amountText(c.amount, c.unit), c.text) << c.amount << " " << c.unit;
    // Counts keep their compact form.
    EXPECT_EQ(compactNumber(3.2), "3");
}

TEST(Derivation, WindowTextOfMoneyBalancesAndFarResets) {
    struct Case {
        Quota quota;
        std::string text;
    };
    // Shows which parts appear when. A limit in money adds the amounts and what is left (101 -
    // 26.25 = 74.75), while spending without a limit shows the bare amount. The warning about
    // refused calls follows the state and not the sign: a positive balance stated as used up has
    // it, a debt stated as normal does not.
    const std::vector<Case> cases = {
        {{"k", "Key credit", 26.25, 101, "USD", std::nullopt},
         "Key credit: 26% used (26.25 / 101.00 USD, 74.75 USD left)"},
        {{"s", "Spent in total", 3.2, 0, "USD", std::nullopt}, "Spent in total: 3.20 USD"},
        {balanceOf(0.4, "USD"), "Balance: 0.40 USD left"},
        {balanceOf(0, "CNY"), "Balance: 0.00 CNY left; calls are refused until it is topped up"},
        {balanceOf(5, "CNY", QuotaState::usedUp),
         "Balance: 5.00 CNY left; calls are refused until it is topped up"},
        {balanceOf(-3.456, "USD", QuotaState::normal), "Balance: 3.46 USD owed"},
        {balanceOf(-3.456, "USD"),
         "Balance: 3.46 USD owed; calls are refused until it is topped up"},
        // Six days and a second from now carry a date.
        {{"w", "Weekly limit", 1, 4, "", now + Seconds(6 * 86400)},
         "Weekly limit: 25% used, resets in 6d 0h (Mon 08:00)"},
        {{"w", "Weekly limit", 1, 4, "", now + Seconds(6 * 86400 + 1)},
         "Weekly limit: 25% used, resets Mon 22 Dec, 08:00"},
        {{"m", "Monthly limit", 1, 4, "", now + Seconds(31 * 86400)},
         "Monthly limit: 25% used, resets Fri 16 Jan, 08:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(windowText(c.quota, now, 0), c.text);
    // The offset shifts the printed hour, and nine hours before 08:00 must also move the weekday
    // and day of the month back by one.
    EXPECT_EQ(dateText(now, 3600), "Tue 16 Dec, 09:00");
    EXPECT_EQ(dateText(now - Seconds(9 * 3600), 0), "Mon 15 Dec, 23:00");
}

// Without a stated state, 80% is the first value that counts as near the limit, and 77% is still
// normal. A quota that has neither a fraction nor a balance counts as normal, and a balance is
// used up at zero but not at 0.01.
TEST(Derivation, StatesAndTheBindingWindowFirst) {
    const Quota fiveHour{"five_hour", "5-hour limit", 29, 100, "", std::nullopt};
    const Quota weekly{"weekly", "Weekly limit", 26, 100, "", std::nullopt};
    Quota scoped{"scoped", "Fable weekly limit", 77, 100, "", std::nullopt};
    const Quota near{"near", "Near", 80, 100, "", std::nullopt};
    const Quota over{"over", "Over", 101, 100, "", std::nullopt};
    const Quota unread{"u", "Unread", 0, 0, "", std::nullopt};
    EXPECT_EQ(state(fiveHour), QuotaState::normal);
    EXPECT_EQ(state(scoped), QuotaState::normal);
    EXPECT_EQ(state(near), QuotaState::nearLimit);
    EXPECT_EQ(state(over), QuotaState::usedUp);
    EXPECT_EQ(state(unread), QuotaState::normal);
    EXPECT_EQ(state(balanceOf(0, "USD")), QuotaState::usedUp);
    EXPECT_EQ(state(balanceOf(0.01, "USD")), QuotaState::normal);
    scoped.state = QuotaState::nearLimit; // the service warns before 80%
    EXPECT_EQ(state(scoped), QuotaState::nearLimit);

    // Reduces the quotas to their ids, so that the check below is about order alone.
    auto ids = [](const std::vector<Quota>& quotas) {
        std::vector<std::string> result;
        for (const Quota& quota : quotas)
            result.push_back(quota.id);
        return result;
    };
    const Quota empty = balanceOf(0, "USD");
    const Quota spent{"spent", "Spent", 3, 0, "USD", std::nullopt};
    // The worse state comes first, then the higher fraction, and quotas without a fraction follow
    // those that have one. "over" therefore precedes the empty balance, though both are used up
    // and it came last in the input. "u" and "spent" tie and keep their input order.
    EXPECT_EQ(
        ids(bindingFirst({unread, spent, fiveHour, weekly, scoped, empty, over})),
        (std::vector<std::string>{"over", "b", "scoped", "five_hour", "weekly", "u", "spent"}));
}

} // namespace
