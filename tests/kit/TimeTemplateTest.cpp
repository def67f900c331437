#include "kit/TimeTemplate.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace quotrix;

namespace {

Timestamp at(double seconds) {
    return timestampFromSecondsSince1970(seconds);
}

// 2025-01-02T03:04:05.6Z, a Thursday.
const Timestamp thursday = at(1735787045.6);

TEST(TimeTemplate, Expand) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"/usage?from={{epoch:day_start}}&to={{epoch:now}}",
         "/usage?from=1735776000&to=1735787045"},
        {"{{epoch_ms:-1h}}", "1735783445600"},
        {"{{epoch_ms:now}}", "1735787045600"},
        {"{{iso8601:month_start}}", "2025-01-01T00:00:00Z"},
        {"{{iso8601:now}}", "2025-01-02T03:04:05Z"},
        {"{{iso8601:-30m}}", "2025-01-02T02:34:05Z"},
        {"{{iso8601:week_start}}", "2024-12-30T00:00:00Z"},
        {"{{iso8601:+1.5h}}", "2025-01-02T04:34:05Z"},
        {"{{iso8601:-7d}}", "2024-12-26T03:04:05Z"},
        {"{{epoch:0.4s}}", "1735787046"},
        {"{{::iso8601:now}}", "2025-01-02T03:04:05Z"},
        {"a {{epoch:now}} b {{epoch:now}}", "a 1735787045 b 1735787045"},
        {"{{epoch:now}}{{epoch:day_start}}", "17357870451735776000"},
        {"{{{epoch:now}}}", "{{{epoch:now}}}"},
        {"Bearer {{credential}}", "Bearer {{credential}}"},
        {"{{foo:now}}", "{{foo:now}}"},
        {"{{iso8601:yesterday}}", "{{iso8601:yesterday}}"},
        {"{{iso8601:}}", "{{iso8601:}}"},
        {"{{:now}}", "{{:now}}"},
        {"{{epoch:now", "{{epoch:now"},
        {"{{epoch:now}", "{{epoch:now}"},
        {"x {{epoch:now", "x {{epoch:now"},
        {"{{credential}} {{epoch:now}}", "{{credential}} 1735787045"},
        {"{{ epoch:now}}", "{{ epoch:now}}"},
        {"{{EPOCH:now}}", "{{EPOCH:now}}"},
        {"{{epoch:Now}}", "{{epoch:Now}}"},
        {"{{epoch:1e300d}}", "{{epoch:1e300d}}"},
        {"{{iso8601:1e300d}}", "{{iso8601:1e300d}}"},
        {"{{}}", "{{}}"},
        {"no placeholders", "no placeholders"},
        {"", ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(TimeTemplate::expand(row.text, thursday), row.expected);
    }
}

TEST(TimeTemplate, Value) {
    struct Case {
        std::string token;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"epoch:now", "1735787045"},
        {":iso8601:now", "2025-01-02T03:04:05Z"},
        {"iso8601:", std::nullopt},
        {":now", std::nullopt},
        {"epoch", std::nullopt},
        {"", std::nullopt},
        {"epoch:a:b", std::nullopt},
        {"epoch::now", std::nullopt},
        {"epoch_ms:-1e3s", "1735786045600"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.token);
        EXPECT_EQ(TimeTemplate::value(row.token, thursday), row.expected);
    }
    // Instants before 1970 truncate toward zero.
    EXPECT_EQ(TimeTemplate::value("epoch:now", at(-1.5)), "-1");
    EXPECT_EQ(TimeTemplate::value("epoch_ms:now", at(-0.0015)), "-1");
}

TEST(TimeTemplate, AnchorTime) {
    struct Case {
        std::string anchor;
        std::optional<double> expected;
    };
    const std::vector<Case> cases = {
        {"now", 1735787045.6},         {"day_start", 1735776000},
        {"week_start", 1735516800},    {"month_start", 1735689600},
        {"2d", 1735787045.6 + 172800}, {"-1h", 1735787045.6 - 3600},
        {"+1h", 1735787045.6 + 3600},  {"1.5h", 1735787045.6 + 5400},
        {"90m", 1735787045.6 + 5400},  {"30s", 1735787045.6 + 30},
        {"0x10s", 1735787045.6 + 16},  {"1H", std::nullopt},
        {"1w", std::nullopt},          {"d", std::nullopt},
        {" 1d", std::nullopt},         {"1 d", std::nullopt},
        {"infd", std::nullopt},        {"nand", std::nullopt},
        {"Day_start", std::nullopt},   {"", std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.anchor);
        const auto instant = TimeTemplate::anchorTime(row.anchor, thursday);
        ASSERT_EQ(instant.has_value(), row.expected.has_value());
        if (instant) {
            EXPECT_DOUBLE_EQ(secondsSince1970(*instant), *row.expected);
        }
    }
}

TEST(TimeTemplate, CalendarBoundariesAreUTC) {
    struct Case {
        double now;
        std::string anchor;
        double expected;
    };
    const std::vector<Case> cases = {
        // 2025-01-02T23:59:59Z and 2025-01-03T00:00:00Z are on different days.
        {1735862399, "day_start", 1735776000},
        {1735862400, "day_start", 1735862400},
        // Monday 2024-12-30 starts its own week; Sunday 2025-01-05 still belongs to it.
        {1735516800, "week_start", 1735516800},
        {1736121599, "week_start", 1735516800},
        {1736121600, "week_start", 1736121600},
        // Leap day and the last second of a month.
        {1709208000, "month_start", 1706745600},
        {1709251199, "month_start", 1706745600},
        // Before 1970.
        {-1, "day_start", -86400},
        {-1, "week_start", -259200},
        {-1, "month_start", -2678400},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(std::to_string(row.now) + " " + row.anchor);
        const auto instant = TimeTemplate::anchorTime(row.anchor, at(row.now));
        ASSERT_TRUE(instant.has_value());
        EXPECT_EQ(secondsSince1970(*instant), row.expected);
    }
    EXPECT_EQ(TimeTemplate::anchorTime("day_start", at(1e300)), std::nullopt);
}

} // namespace
