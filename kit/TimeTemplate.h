#pragma once

#include "kit/Timestamp.h"

#include <optional>
#include <string>
#include <string_view>

// Time placeholders in request addresses: "{{" format ":" anchor "}}" with the formats
// "iso8601", "epoch", "epoch_ms" and the anchors "now", "day_start", "week_start",
// "month_start" or an offset such as "-7d", "+1h", "1.5h", "30s". Days start at UTC midnight,
// weeks on Monday.
namespace quotrix::TimeTemplate {

// The text with every recognised placeholder replaced; anything else is left as written.
std::string expand(std::string_view text, Timestamp now);

// The replacement text of one placeholder body ("epoch:now"), or no value.
std::optional<std::string> value(std::string_view token, Timestamp now);

// The instant an anchor names, or no value.
std::optional<Timestamp> anchorTime(std::string_view anchor, Timestamp now);

} // namespace quotrix::TimeTemplate
