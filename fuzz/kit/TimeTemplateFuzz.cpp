// Time placeholders in request addresses. Input: the clock as seconds since 1970 on the first
// line (a fixed instant when it does not read as a time in the years 1-9999), then the address
// text. Properties: a text without "{{" is returned unchanged; the anchors of a day, week and
// month start at midnight no later than the clock.
#include "fuzz/FuzzSupport.h"
#include "kit/JSONValue.h"
#include "kit/TimeTemplate.h"

#include <cmath>

using namespace quotrix;
using tandrel::fuzz::require;

namespace {

constexpr double firstSecondOfYear1 = -62135596800;
constexpr double lastSecondOfYear9999 = 253402300799;

Timestamp clockFrom(std::string_view line) {
    const std::optional<double> seconds = parseCNumber(line);
    if (seconds && *seconds >= firstSecondOfYear1 && *seconds <= lastSecondOfYear9999)
        return timestampFromSecondsSince1970(*seconds);
    return timestampFromSecondsSince1970(1735787045.6); // 2025-01-02T03:04:05.6Z, a Thursday
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [clockLine, address] = tandrel::fuzz::firstLine(tandrel::fuzz::text(data, size));
    const Timestamp now = clockFrom(clockLine);

    const std::string expanded = TimeTemplate::expand(address, now);
    if (address.find("{{") == std::string_view::npos)
        require(expanded == address, "a text without placeholders is unchanged");
    (void)TimeTemplate::value(address, now);

    const double seconds = secondsSince1970(now);
    struct Anchor {
        const char* name;
        double longestPeriod;
    };
    for (const Anchor anchor : {Anchor{"day_start", 86400}, Anchor{"week_start", 7 * 86400},
                                Anchor{"month_start", 31 * 86400}}) {
        const std::optional<Timestamp> start = TimeTemplate::anchorTime(anchor.name, now);
        require(start.has_value(), "calendar anchors always resolve");
        const double startSeconds = secondsSince1970(*start);
        // Compared without subtracting: a clock a hair before midnight (-2.5e-69 s) is then not
        // rounded onto the period's end.
        require(startSeconds <= seconds && seconds < startSeconds + anchor.longestPeriod,
                "an anchor starts the period that holds the clock");
        require(std::fmod(startSeconds, 86400) == 0, "an anchor is a UTC midnight");
    }
    // 1970-01-01 was a Thursday, three days after a Monday.
    const double weekStartDay =
        secondsSince1970(*TimeTemplate::anchorTime("week_start", now)) / 86400;
    require(std::fmod(std::fmod(weekStartDay + 3, 7) + 7, 7) == 0, "weeks start on Monday");
    return 0;
}
