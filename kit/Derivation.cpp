/*
 * Turns a quota payload and a given moment into what a user reads: a freshness level, a usage
 * state, an order of urgency and finished sentences. No clock is read here; the time and the UTC
 * offset come in as arguments. fraction feeds state, state feeds bindingFirst and the balance
 * text, and windowText joins these with the reset texts into the parts that verifiedSummary
 * strings together. Numbers stay doubles, and helpers check their range before converting them to
 * integers.
 */
#include "kit/Derivation.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace quotrix::Derivation {
namespace {

// 2^62: below it whole numbers convert to 64-bit integers and divide exactly.
constexpr double exactIntegerBound = 4611686018427387904.0;

// Also false for NaN and the infinities, which keeps them away from the integer casts that rely on
// this test.
bool fitsInteger(double wholeNumber) {
    return std::fabs(wholeNumber) < exactIntegerBound;
}

std::string printed(const char* format, double number) {
    char buffer[512];
    const int length = std::snprintf(buffer, sizeof buffer, format, number);
    if (length < 0)
        return "--";
    // snprintf's length leaves out the closing null, so a length equal to the buffer size already
    // means cut-off text.
    if (static_cast<std::size_t>(length) < sizeof buffer)
        return std::string(buffer, static_cast<std::size_t>(length));
    // Makes room for the closing null that snprintf writes; pop_back then drops it from the
    // string.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, number);
    text.pop_back();
    return text;
}

// Decimal digits of a whole number; beyond the exact range any readable text will do.
std::string wholeNumberText(double wholeNumber) {
    if (fitsInteger(wholeNumber))
        return std::to_string(static_cast<std::int64_t>(wholeNumber));
    return printed("%.0f", wholeNumber);
}

// The integer quotient of two non-negative whole numbers, and the remainder.
std::pair<double, double> divided(double wholeNumber, std::int64_t divisor) {
    if (fitsInteger(wholeNumber)) {
        const auto value = static_cast<std::int64_t>(wholeNumber);
        return {static_cast<double>(value / divisor), static_cast<double>(value % divisor)};
    }
    // Beyond the exact range the remainder is given up and reported as 0.
    const double quotient = std::floor(wholeNumber / static_cast<double>(divisor));
    return {quotient, 0};
}

} // namespace

double ageMinutes(const QuotaPayload& payload, Timestamp now) {
    return (now - payload.fetchedAt).count() / 60;
}

// The order of the tests sets the priority. An expired sign-in wins over age, so an old payload
// with that error asks for a new sign-in instead of showing as stale. Any other failed payload is
// at best aging, however recent it is.
Level level(const QuotaPayload& payload, Timestamp now) {
    if (!payload.ok && payload.error == QuotaError::authExpired)
        return Level::reauth;
    const double age = ageMinutes(payload, now);
    if (age >= staleAfterMinutes)
        return Level::stale;
    if (age >= agingAfterMinutes)
        return Level::aging;
    return payload.ok ? Level::fresh : Level::aging;
}

std::optional<std::string> badge(Level level) {
    // Names each level and has no default, so the compiler can warn when a new one is not handled.
    switch (level) {
    case Level::stale:
        return "STALE";
    case Level::reauth:
        return "RE-AUTH";
    case Level::fresh:
    case Level::aging:
        break;
    }
    return std::nullopt;
}

// Covers the same levels that have a badge; keep the two functions in step.
bool isAlert(Level level) {
    return level == Level::stale || level == Level::reauth;
}

std::string ageText(const QuotaPayload& payload, Timestamp now) {
    const double minutes = ageMinutes(payload, now);
    if (!std::isfinite(minutes))
        return "age unknown";
    // Rounding comes before the unit is chosen, so 59.6 minutes becomes 60 and reads "1h 0m ago",
    // not "60m ago". A payload stamped later than now has a negative age, which is raised to 0 and
    // reads "just now".
    const double rounded = std::max(std::round(minutes), 0.0);
    if (rounded < 1)
        return "just now";
    if (rounded <= 59)
        return wholeNumberText(rounded) + "m ago";
    if (rounded >= 1440)
        return wholeNumberText(divided(rounded, 1440).first) + "d ago";
    const auto [hours, rest] = divided(rounded, 60);
    return wholeNumberText(hours) + "h " + wholeNumberText(rest) + "m ago";
}

std::string resetText(const Quota& quota, Timestamp now) {
    if (!quota.resetsAt)
        return "reset unknown";
    // NaN needs its own test below, since it compares false with everything and would slip past `<
    // 1`.
    const double seconds = std::round((*quota.resetsAt - now).count());
    if (std::isnan(seconds) || seconds < 1)
        return "resetting";
    if (seconds < 86400) {
        // For 5400 seconds this gives 1 hour and a rest of 1800, so the text is "resets in 1h
        // 30m".
        const auto [hours, rest] = divided(seconds, 3600);
        const double minutes = divided(rest, 60).first;
        if (seconds >= 3600)
            return "resets in " + wholeNumberText(hours) + "h " + wholeNumberText(minutes) + "m";
        return "resets in " + wholeNumberText(minutes) + "m";
    }
    // For 200000 seconds this gives 2 days and a rest of 27200, which holds 7 full hours: "resets
    // in 2d 7h".
    const auto [days, rest] = divided(seconds, 86400);
    return "resets in " + wholeNumberText(days) + "d " +
           wholeNumberText(divided(rest, 3600).first) + "h";
}

std::optional<double> fraction(const Quota& quota) {
    // Written as a negation so that a NaN limit is turned away along with zero and negative ones.
    if (!(quota.limit > 0))
        return std::nullopt;
    // Not clamped: 120 used of 100 gives 1.2, which state and bindingFirst rely on. The check
    // below catches a NaN used value and a division that overflows.
    const double quotient = quota.used / quota.limit;
    if (!std::isfinite(quotient))
        return std::nullopt;
    return quotient;
}

// Keeps "no fraction" apart from 0, so a caller can tell an unknown quota from an unused one.
std::optional<double> clampedFraction(std::optional<double> fraction) {
    if (!fraction)
        return std::nullopt;
    if (!std::isfinite(*fraction))
        return 0.0;
    return std::clamp(*fraction, 0.0, 1.0);
}

std::string percentText(std::optional<double> fraction) {
    // Tests the product, not the fraction, because a huge finite fraction can overflow when
    // multiplied by 100.
    if (!fraction || !std::isfinite(*fraction * 100))
        return "--%";
    return wholeNumberText(std::round(*fraction * 100)) + "%";
}

// 9500 prints as "9500", 12345 as "12.3k" and 123456 as "123k".
std::string compactNumber(double number) {
    if (!std::isfinite(number))
        return "--";
    if (number < 10000)
        return wholeNumberText(std::round(number));
    if (number >= 100000)
        return printed("%.0fk", number / 1000);
    return printed("%.1fk", number / 1000);
}

std::string usageText(const Quota& quota) {
    std::string text = compactNumber(quota.used) + " / ";
    text += quota.limit > 0 ? compactNumber(quota.limit) : "--";
    if (!quota.unit.empty())
        text += " " + quota.unit;
    return text;
}

// A state set on the quota comes first, then the balance, then the fraction. A quota with none of
// these counts as normal, so missing data raises no alarm.
QuotaState state(const Quota& quota) {
    if (quota.state)
        return *quota.state;
    if (quota.balance)
        return *quota.balance <= 0 ? QuotaState::usedUp : QuotaState::normal;
    const auto used = fraction(quota);
    if (!used)
        return QuotaState::normal;
    if (*used >= 1)
        return QuotaState::usedUp;
    return *used >= nearLimitFraction ? QuotaState::nearLimit : QuotaState::normal;
}

std::vector<Quota> bindingFirst(const std::vector<Quota>& quotas) {
    auto rank = [](const Quota& quota) {
        const QuotaState stateNow = state(quota);
        const int stateRank = stateNow == QuotaState::usedUp      ? 0
                              : stateNow == QuotaState::nearLimit ? 1
                                                                  : 2;
        // Quotas without a fraction (balances, amounts, unread ones) keep their place last.
        const auto used = fraction(quota);
        // Pairs compare by state first, then by the second number. The fraction is negated to put
        // the fuller quota ahead: 0.6 and 0.3 become -0.6 and -0.3. The 1.0 sorts after every
        // fraction of zero or more.
        return std::pair{stateRank, used ? -*used : 1.0};
    };
    std::vector<Quota> ordered = quotas;
    // Quotas of equal rank stay in the order they came in. fraction lets no NaN through, which the
    // comparison needs to be a valid ordering.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](const Quota& a, const Quota& b) { return rank(a) < rank(b); });
    return ordered;
}

// Judges by form: any three capital letters count as a currency, with 2 decimals unless listed
// below. No value tells the callers to print a plain number with its unit.
std::optional<int> currencyDecimals(std::string_view unit) {
    if (unit.size() != 3 ||
        !std::all_of(unit.begin(), unit.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        return std::nullopt;
    static constexpr std::array<std::string_view, 16> wholeUnits = {
        "BIF", "CLP", "DJF", "GNF", "ISK", "JPY", "KMF", "KRW",
        "PYG", "RWF", "UGX", "UYI", "VND", "VUV", "XAF", "XOF"};
    static constexpr std::array<std::string_view, 7> thousandths = {"BHD", "IQD", "JOD", "KWD",
                                                                    "LYD", "OMR", "TND"};
    if (std::find(wholeUnits.begin(), wholeUnits.end(), unit) != wholeUnits.end())
        return 0;
    if (std::find(thousandths.begin(), thousandths.end(), unit) != thousandths.end())
        return 3;
    return 2;
}

std::string amountText(double amount, std::string_view unit) {
    const auto decimals = currencyDecimals(unit);
    if (!decimals) {
        const std::string number = compactNumber(amount);
        return unit.empty() ? number : number + " " + std::string(unit);
    }
    if (!std::isfinite(amount))
        return "-- " + std::string(unit);
    const double scale = std::pow(10.0, *decimals);
    // Rounds before the sign is looked at: -0.004 USD becomes negative zero here, equals 0 and
    // prints as "0.00 USD".
    const double rounded = std::round(amount * scale) / scale;
    const std::string format = "%." + std::to_string(*decimals) + "f";
    // No "-0.00" for a debt smaller than the smallest coin.
    return printed(format.c_str(), rounded == 0 ? 0.0 : rounded) + " " + std::string(unit);
}

namespace {

// Whole days since 1970 and seconds into the day on a clock `utcOffsetSeconds` ahead of UTC; no
// value beyond the exact range.
std::optional<std::pair<std::int64_t, std::int64_t>> localDay(Timestamp instant,
                                                              long utcOffsetSeconds) {
    const double local =
        std::floor(secondsSince1970(instant)) + static_cast<double>(utcOffsetSeconds);
    if (!std::isfinite(local) || !fitsInteger(local))
        return std::nullopt;
    const auto seconds = static_cast<std::int64_t>(local);
    // Integer division cuts toward zero, so times before 1970 are shifted to round down instead.
    // Second -1 gives day -1 and 86399 seconds into it.
    const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    return std::pair{days, seconds - days * 86400};
}

} // namespace

std::string clockText(Timestamp instant, long utcOffsetSeconds) {
    // Starts with Thursday because day 0, 1 January 1970, was one. The double remainder below
    // keeps the index from 0 to 6 for earlier days: day -1 gives 6, "Wed".
    static constexpr std::array<const char*, 7> weekdays = {"Thu", "Fri", "Sat", "Sun",
                                                            "Mon", "Tue", "Wed"};
    const auto day = localDay(instant, utcOffsetSeconds);
    if (!day)
        return "--";
    const auto [days, ofDay] = *day;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%s %02d:%02d",
                  weekdays[static_cast<std::size_t>(((days % 7) + 7) % 7)],
                  static_cast<int>(ofDay / 3600), static_cast<int>((ofDay % 3600) / 60));
    return buffer;
}

namespace {

// Requires a balance; windowText checks for one first. The sign turns into a word, so -5 USD reads
// "5.00 USD owed".
std::string balanceText(const Quota& quota) {
    const double amount = *quota.balance;
    std::string text = amount < 0 ? amountText(-amount, quota.unit) + " owed"
                                  : amountText(amount, quota.unit) + " left";
    if (state(quota) == QuotaState::usedUp)
        text += "; calls are refused until it is topped up";
    return text;
}

std::string limitedText(const Quota& quota) {
    std::string text = percentText(fraction(quota)) + " used";
    if (currencyDecimals(quota.unit)) {
        // The unit once, after the limit: "26.25 / 101.00 USD, 74.75 USD left".
        const std::string used = amountText(quota.used, quota.unit);
        // Cuts the unit and the space before it, so "26.25 USD" becomes "26.25"; this relies on
        // amountText ending in exactly those. An overspent quota shows 0 left, not a negative
        // amount.
        text += " (" + used.substr(0, used.size() - quota.unit.size() - 1) + " / " +
                amountText(quota.limit, quota.unit) + ", " +
                amountText(std::max(quota.limit - quota.used, 0.0), quota.unit) + " left)";
    } else if (!quota.unit.empty()) {
        // Without a unit the percentage stands alone.
        text += " (" + usageText(quota) + ")";
    }
    return text;
}

} // namespace

std::string dateText(Timestamp instant, long utcOffsetSeconds) {
    static constexpr std::array<const char*, 12> months = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto day = localDay(instant, utcOffsetSeconds);
    if (!day)
        return "--";
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{day->first}}};
    // clockText is the weekday, a space and the time: "Thu 04:59".
    const std::string clock = clockText(instant, utcOffsetSeconds);
    // The second substr keeps the space before the time, so the first day of 1970 gives "Thu 1
    // Jan, 04:59". clockText cannot return "--" here, since localDay has already accepted the same
    // arguments.
    return clock.substr(0, 3) + " " + std::to_string(static_cast<unsigned>(date.day())) + " " +
           months[static_cast<unsigned>(date.month()) - 1] + "," + clock.substr(3);
}

std::string windowText(const Quota& quota, Timestamp now, long utcOffsetSeconds) {
    std::string text = quota.label + ": ";
    // A balance takes precedence over a limit. An amount without a limit is shown only when
    // something was used; otherwise the quota reads "not reported".
    if (quota.balance)
        text += balanceText(quota);
    else if (quota.limit > 0)
        text += limitedText(quota);
    else if (quota.used > 0)
        text += amountText(quota.used, quota.unit);
    else
        text += "not reported";
    if (!quota.resetsAt)
        return text;
    const Seconds away = *quota.resetsAt - now;
    // Up to six days ahead a weekday names just one day; beyond that the full date replaces the
    // countdown. From one to six days the weekday and time follow the countdown, and under a day
    // the countdown is enough.
    if (away > Seconds(6 * 86400))
        return text + ", resets " + dateText(*quota.resetsAt, utcOffsetSeconds);
    text += ", " + resetText(quota, now);
    if (away >= Seconds(86400))
        text += " (" + clockText(*quota.resetsAt, utcOffsetSeconds) + ")";
    return text;
}

std::string verifiedSummary(const QuotaPayload& payload, Timestamp now, long utcOffsetSeconds) {
    constexpr std::string_view verifiedPrefix = "Verified. ";
    // A lone quota with this id stands for an account without limits, so it gets a sentence of its
    // own instead of "not reported".
    if (payload.quotas.size() == 1 && payload.quotas.front().id == noLimitQuotaID)
        return std::string(verifiedPrefix) + payload.provider.label +
               " reports no limit for this account.";
    std::string text(verifiedPrefix);
    // The most pressing quota is named first.
    for (const Quota& quota : bindingFirst(payload.quotas))
        text += windowText(quota, now, utcOffsetSeconds) + ". ";
    // Drops the trailing space. With no quotas that is the space of the prefix, which leaves
    // "Verified."
    text.pop_back();
    return text;
}

} // namespace quotrix::Derivation
