#pragma once

#include "kit/DecodingError.h"
#include "kit/JSONValue.h"
#include "kit/QuotaPayload.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quotrix {

// A Codex account's plan, which decides what its single reported window means: Plus has a
// 5-hour and a weekly limit, Pro a weekly limit only. Travels as its raw string.
enum class CodexPlan { plus, pro };

inline constexpr std::array<CodexPlan, 2> allCodexPlans = {CodexPlan::plus, CodexPlan::pro};

// "plus", "pro".
std::string_view rawValue(CodexPlan plan);
// Exactly "plus" or "pro"; no value for any other text ("Pro" included).
std::optional<CodexPlan> codexPlanFromRawValue(std::string_view text);

JSONValue encodeCodexPlan(CodexPlan plan);
Decoded<CodexPlan> decodeCodexPlan(const JSONValue& value, const std::string& path);

// "Plus", "Pro".
std::string_view title(CodexPlan plan);
// "5-hour and weekly limits", "Weekly limit only".
std::string_view summary(CodexPlan plan);

// For a Codex payload and the Pro plan: the payload with one quota, "weekly", carrying the
// numbers of its "five_hour" quota (else of its first quota with a limit). Any other payload,
// one without a quota that has a limit, or one whose windows are named by their length
// ("weekly", "monthly", ...) is returned unchanged.
QuotaPayload applying(const QuotaPayload& payload, CodexPlan plan);

} // namespace quotrix
