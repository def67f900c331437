#include "kit/TimeTemplate.h"

#include "kit/JSONValue.h"
#include "kit/QuotaPayload.h"

#include <cmath>
#include <cstdint>

namespace quotrix::TimeTemplate {
namespace {

using namespace std::chrono;

constexpr double secondsPerDay = 86400;

// A whole number of seconds (or milliseconds) as decimal text; no value beyond 64 bits.
std::optional<std::string> integerText(double value) {
    const double whole = std::trunc(value);
    if (!(std::fabs(whole) < 9223372036854775808.0))
        return std::nullopt;
    return std::to_string(static_cast<std::int64_t>(whole));
}

sys_days dayOf(double seconds) {
    return sys_days(days(static_cast<std::int64_t>(std::floor(seconds / secondsPerDay))));
}

Timestamp startOf(sys_days day) {
    return timestampFromSecondsSince1970(static_cast<double>(day.time_since_epoch().count()) *
                                         secondsPerDay);
}

std::optional<double> unitSeconds(char unit) {
    switch (unit) {
    case 'd':
        return secondsPerDay;
    case 'h':
        return 3600;
    case 'm':
        return 60;
    case 's':
        return 1;
    default:
        return std::nullopt;
    }
}

} // namespace

std::string expand(std::string_view text, Timestamp now) {
    if (text.find("{{") == std::string_view::npos)
        return std::string(text);
    std::string result;
    result.reserve(text.size());
    std::size_t at = 0;
    while (true) {
        const std::size_t open = text.find("{{", at);
        if (open == std::string_view::npos) {
            result.append(text.substr(at));
            break;
        }
        result.append(text.substr(at, open - at));
        const std::size_t close = text.find("}}", open + 2);
        if (close == std::string_view::npos) {
            result.append(text.substr(open));
            break;
        }
        const std::string_view token = text.substr(open + 2, close - open - 2);
        if (const auto replacement = value(token, now))
            result.append(*replacement);
        else
            result.append(text.substr(open, close + 2 - open));
        at = close + 2;
    }
    return result;
}

std::optional<std::string> value(std::string_view token, Timestamp now) {
    const std::size_t start = token.find_first_not_of(':');
    if (start == std::string_view::npos)
        return std::nullopt;
    token.remove_prefix(start);
    const std::size_t colon = token.find(':');
    if (colon == std::string_view::npos || colon + 1 == token.size())
        return std::nullopt;
    const std::string_view format = token.substr(0, colon);
    const auto instant = anchorTime(token.substr(colon + 1), now);
    if (!instant)
        return std::nullopt;
    const double seconds = secondsSince1970(*instant);
    if (format == "iso8601") {
        if (!ContractTime::isWritable(*instant))
            return std::nullopt;
        return ContractTime::format(*instant);
    }
    if (format == "epoch")
        return integerText(seconds);
    if (format == "epoch_ms")
        return integerText(seconds * 1000);
    return std::nullopt;
}

std::optional<Timestamp> anchorTime(std::string_view anchor, Timestamp now) {
    const double seconds = secondsSince1970(now);
    if (anchor == "now")
        return now;
    // Calendar arithmetic stays within about 30 million years of 1970.
    const bool calendarRange = std::fabs(seconds) < 1e15;
    if (anchor == "day_start" && calendarRange)
        return startOf(dayOf(seconds));
    if (anchor == "week_start" && calendarRange) {
        const sys_days day = dayOf(seconds);
        // ISO weekdays run from Monday (1) to Sunday (7).
        return startOf(day - days(weekday(day).iso_encoding() - 1));
    }
    if (anchor == "month_start" && calendarRange) {
        const year_month_day date(dayOf(seconds));
        return startOf(sys_days(date.year() / date.month() / 1));
    }
    if (anchor.empty() || anchor == "day_start" || anchor == "week_start" ||
        anchor == "month_start")
        return std::nullopt;
    const auto unit = unitSeconds(anchor.back());
    const auto amount = parseCNumber(anchor.substr(0, anchor.size() - 1));
    if (!unit || !amount)
        return std::nullopt;
    const double result = seconds + *amount * *unit;
    if (!std::isfinite(result))
        return std::nullopt;
    return timestampFromSecondsSince1970(result);
}

} // namespace quotrix::TimeTemplate
