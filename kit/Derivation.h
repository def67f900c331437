#pragma once

#include "kit/QuotaPayload.h"
#include "kit/Timestamp.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a usage display shows about a quota payload: how fresh it is, how old, when a quota
// resets, and how much of it is used. Pure functions; the current time is always passed in.
// Roundings go to the nearest integer, halves away from zero.
namespace quotrix::Derivation {

enum class Level { fresh, aging, stale, reauth };

inline constexpr double agingAfterMinutes = 30;
inline constexpr double staleAfterMinutes = 120;

// Minutes since the payload was fetched; negative when `fetchedAt` lies in the future.
double ageMinutes(const QuotaPayload& payload, Timestamp now);

// `reauth` after an expired credential whatever the age, then `stale` from 120 minutes,
// `aging` from 30 minutes or after any other failure, else `fresh`.
Level level(const QuotaPayload& payload, Timestamp now);

// "STALE", "RE-AUTH", or no text for `fresh` and `aging`.
std::optional<std::string> badge(Level level);
bool isAlert(Level level);

// "just now", "5m ago", "2h 5m ago", "3d ago"; "age unknown" when the age is not finite.
std::string ageText(const QuotaPayload& payload, Timestamp now);

// "resets in 45m", "resets in 2h 5m", "resets in 3d 4h", "resetting", "reset unknown".
std::string resetText(const Quota& quota, Timestamp now);

// used / limit when limit > 0 and the quotient is finite.
std::optional<double> fraction(const Quota& quota);
// Within 0...1; a non-finite fraction gives 0.
std::optional<double> clampedFraction(std::optional<double> fraction);
// "43%", or "--%" without a (finite) fraction.
std::string percentText(std::optional<double> fraction);

// "9999", "-3", "12.3k", "123k"; "--" when not finite.
std::string compactNumber(double number);
// "42 / 100", "12.3k / -- tokens": used, limit ("--" unless positive) and the unit if any.
std::string usageText(const Quota& quota);

// From this fraction used on, a window is near its limit.
inline constexpr double nearLimitFraction = 0.8;

// How close a quota is to stopping calls: the service's own word when it gives one; else a
// balance at or below 0 is used up, and a window is used up once all is used and near its limit
// from `nearLimitFraction`. A quota that could not be read is `normal`.
QuotaState state(const Quota& quota);

// The quotas with the used-up ones first, then the ones nearest their limits, then the rest
// (balances, amounts without a limit) in their order.
std::vector<Quota> bindingFirst(const std::vector<Quota>& quotas);

// The decimal places of an amount in `unit` when the unit is a currency code (three upper-case
// letters, ISO 4217): 0 for currencies without minor units (JPY, KRW, ...), 3 for BHD, KWD, ...,
// else 2. No value for any other unit.
std::optional<int> currencyDecimals(std::string_view unit);
// An amount with its unit: money with its currency's decimals ("3.20 USD", "1234 JPY"), any
// other amount as `compactNumber` with the unit if any ("12.3k tokens").
std::string amountText(double amount, std::string_view unit);

// "Mon 08:00": the weekday and time of `instant` on a clock `utcOffsetSeconds` ahead of UTC.
std::string clockText(Timestamp instant, long utcOffsetSeconds);

// "Thu 7 Jan, 04:59": the weekday, day, month and time on that clock.
std::string dateText(Timestamp instant, long utcOffsetSeconds);

// One quota as a pairing shows it: "5-hour limit: 37% used, resets in 2h 10m", with the clock
// time of a reset a day or more away ("resets in 3d 4h (Mon 08:00)") and the date of one more
// than six days away ("resets Thu 7 Jan, 04:59"); the amounts when they are not plain
// percentages ("Monthly tool calls: 3% used (30 / 1000 calls)", "Key credit: 26% used
// (26.25 / 101.00 USD, 74.75 USD left)"); an amount without a limit as it is ("Spent in total:
// 3.20 USD"); a balance as what is left ("Balance: 0.40 USD left", with "; calls are refused
// until it is topped up" once it is used up, and a debt as "3.00 USD owed"); and "not
// reported" for a quota that could not be read.
std::string windowText(const Quota& quota, Timestamp now, long utcOffsetSeconds);

// What the phone will show right after the credential is proven: "Verified. " followed by every
// window's text in `bindingFirst` order, each ending in ".", or "Verified. <provider> reports no
// limit." when the payload holds only the no-limit quota.
std::string verifiedSummary(const QuotaPayload& payload, Timestamp now, long utcOffsetSeconds);

} // namespace quotrix::Derivation
