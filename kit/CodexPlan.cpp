/*
 * Converts a Codex plan to and from its raw string, supplies its display texts, and reshapes a
 * usage payload to suit the plan. Reading a plan compares the text with what rawValue writes, so
 * both directions share one spelling. applying works on a copy and leaves its argument untouched.
 */
#include "kit/CodexPlan.h"

#include "kit/JSONDecoding.h"
#include "kit/ProviderProfile.h"

#include <algorithm>

namespace quotrix {

// Whatever is not pro reads as "plus", so a new enumerator needs its own branch here, in title and
// in summary, and an entry in allCodexPlans to be found when decoding.
std::string_view rawValue(CodexPlan plan) {
    return plan == CodexPlan::pro ? "pro" : "plus";
}

std::optional<CodexPlan> codexPlanFromRawValue(std::string_view text) {
    for (const CodexPlan plan : allCodexPlans) {
        if (rawValue(plan) == text)
            return plan;
    }
    return std::nullopt;
}

JSONValue encodeCodexPlan(CodexPlan plan) {
    return JSONValue(rawValue(plan));
}

Decoded<CodexPlan> decodeCodexPlan(const JSONValue& value, const std::string& path) {
    const Decoded<std::string> text = JSONDecoding::string(value, path);
    if (!text)
        return text.error();
    if (const std::optional<CodexPlan> plan = codexPlanFromRawValue(*text))
        return *plan;
    return JSONDecoding::invalidEnumeration(path, "CodexPlan", *text);
}

std::string_view title(CodexPlan plan) {
    return plan == CodexPlan::pro ? "Pro" : "Plus";
}

std::string_view summary(CodexPlan plan) {
    return plan == CodexPlan::pro ? "Weekly limit only" : "5-hour and weekly limits";
}

QuotaPayload applying(const QuotaPayload& payload, CodexPlan plan) {
    if (payload.provider.id != ProviderProfile::codexID || plan != CodexPlan::pro)
        return payload;
    // Windows named by their own length already say what they are.
    if (std::any_of(payload.quotas.begin(), payload.quotas.end(),
                    [](const Quota& quota) { return namesWindowLength(quota.id); }))
        return payload;
    const auto hasLimit = [](const Quota& quota) { return quota.limit > 0; };
    // A "five_hour" quota without a positive limit does not count, and the search below then takes
    // the first quota that has one.
    auto source =
        std::find_if(payload.quotas.begin(), payload.quotas.end(), [&](const Quota& quota) {
            return quota.id == "five_hour" && hasLimit(quota);
        });
    if (source == payload.quotas.end())
        source = std::find_if(payload.quotas.begin(), payload.quotas.end(), hasLimit);
    if (source == payload.quotas.end())
        return payload;
    QuotaPayload weekly = payload;
    // source points into payload, not into the copy, so replacing the copy's quotas leaves it
    // valid.
    weekly.quotas = {Quota{"weekly", "Weekly limit", source->used, source->limit, source->unit,
                           source->resetsAt}};
    return weekly;
}

} // namespace quotrix
