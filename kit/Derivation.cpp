#include "kit/Derivation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace quotrix::Derivation {
namespace {

// 2^62: below it whole numbers convert to 64-bit integers and divide exactly.
constexpr double exactIntegerBound = 4611686018427387904.0;

bool fitsInteger(double wholeNumber) {
    return std::fabs(wholeNumber) < exactIntegerBound;
}

std::string printed(const char* format, double number) {
    char buffer[512];
    const int length = std::snprintf(buffer, sizeof buffer, format, number);
    if (length < 0)
        return "--";
    if (static_cast<std::size_t>(length) < sizeof buffer)
        return std::string(buffer, static_cast<std::size_t>(length));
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
    const double quotient = std::floor(wholeNumber / static_cast<double>(divisor));
    return {quotient, 0};
}

} // namespace

double ageMinutes(const QuotaPayload& payload, Timestamp now) {
    return (now - payload.fetchedAt).count() / 60;
}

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

bool isAlert(Level level) {
    return level == Level::stale || level == Level::reauth;
}

std::string ageText(const QuotaPayload& payload, Timestamp now) {
    const double minutes = ageMinutes(payload, now);
    if (!std::isfinite(minutes))
        return "age unknown";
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
    const double seconds = std::round((*quota.resetsAt - now).count());
    if (std::isnan(seconds) || seconds < 1)
        return "resetting";
    if (seconds < 86400) {
        const auto [hours, rest] = divided(seconds, 3600);
        const double minutes = divided(rest, 60).first;
        if (seconds >= 3600)
            return "resets in " + wholeNumberText(hours) + "h " + wholeNumberText(minutes) + "m";
        return "resets in " + wholeNumberText(minutes) + "m";
    }
    const auto [days, rest] = divided(seconds, 86400);
    return "resets in " + wholeNumberText(days) + "d " +
           wholeNumberText(divided(rest, 3600).first) + "h";
}

std::optional<double> fraction(const Quota& quota) {
    if (!(quota.limit > 0))
        return std::nullopt;
    const double quotient = quota.used / quota.limit;
    if (!std::isfinite(quotient))
        return std::nullopt;
    return quotient;
}

std::optional<double> clampedFraction(std::optional<double> fraction) {
    if (!fraction)
        return std::nullopt;
    if (!std::isfinite(*fraction))
        return 0.0;
    return std::clamp(*fraction, 0.0, 1.0);
}

std::string percentText(std::optional<double> fraction) {
    if (!fraction || !std::isfinite(*fraction * 100))
        return "--%";
    return wholeNumberText(std::round(*fraction * 100)) + "%";
}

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

} // namespace quotrix::Derivation
