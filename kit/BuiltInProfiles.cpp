#include "kit/ProviderProfile.h"
#include "kit/ServiceSettings.h"

#include <cassert>
#include <nlohmann/json.hpp>
#include <utility>

namespace quotrix {
namespace {

// One window of a usage reply, shown only when the service reports it.
nlohmann::ordered_json windowQuota(std::string_view id, std::string_view label,
                                   nlohmann::ordered_json fields) {
    nlohmann::ordered_json quota = {{"id", id}, {"label", label}, {"unit", ""}, {"limit", 100}};
    quota.update(fields);
    quota["optional"] = true;
    return quota;
}

std::string builtInProfileText(std::string_view id, std::string_view label, std::string url,
                               nlohmann::ordered_json headers, std::string_view recognizedBy,
                               nlohmann::ordered_json quotas) {
    const nlohmann::ordered_json profile = {
        {"id", id},
        {"label", label},
        {"request", {{"url", std::move(url)}, {"method", "GET"}, {"headers", std::move(headers)}}},
        {"quotas", std::move(quotas)},
        {"recognized_by", recognizedBy},
    };
    return profile.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

ProviderProfile decodeBuiltIn(const std::string& text) {
    auto profile = ProviderProfile::decode(text);
    assert(profile.ok());
    return std::move(profile).value();
}

} // namespace

ProviderProfile ProviderProfile::claudeCode() {
    return decodeBuiltIn(claudeCodeProfileText(ServiceSettings::anthropicAPIBase()));
}

ProviderProfile ProviderProfile::codex() {
    return decodeBuiltIn(codexProfileText(ServiceSettings::chatGPTBase()));
}

std::string claudeCodeProfileText(std::string_view anthropicAPIBase) {
    auto window = [](std::string_view id, std::string_view label) {
        const std::string at = "$." + std::string(id);
        return windowQuota(id, label,
                           {{"used", at + ".utilization"}, {"resets_at", at + ".resets_at"}});
    };
    return builtInProfileText(ProviderProfile::claudeCodeID, "Claude Code",
                              std::string(anthropicAPIBase) + "/api/oauth/usage",
                              {{"Authorization", "Bearer {{credential}}"},
                               {"anthropic-beta", "oauth-2025-04-20"},
                               {"accept", "application/json"},
                               {"User-Agent", ServiceSettings::claudeCodeUserAgent()}},
                              "$.five_hour",
                              {window("five_hour", "5-hour limit"),
                               window("seven_day", "Weekly limit"),
                               window("seven_day_opus", "Weekly Opus limit"),
                               window("seven_day_sonnet", "Weekly Sonnet limit")});
}

std::string codexProfileText(std::string_view chatGPTBase) {
    // Which window is which depends on the plan: each names itself by its length.
    auto window = [](std::string_view id, std::string_view label, std::string_view member) {
        const std::string at = "$.rate_limit." + std::string(member);
        return windowQuota(id, label,
                           {{"used", at + ".used_percent"},
                            {"resets_at", at + ".reset_at"},
                            {"resets_at_format", "epoch_seconds"},
                            {"resets_in_seconds", at + ".reset_after_seconds"},
                            {"window_seconds", at + ".limit_window_seconds"}});
    };
    return builtInProfileText(
        ProviderProfile::codexID, "Codex", std::string(chatGPTBase) + "/backend-api/wham/usage",
        {{"Authorization", "Bearer {{credential}}"}, {"Accept", "application/json"}},
        "$.rate_limit",
        {window("five_hour", "5-hour limit", "primary_window"),
         window("weekly", "Weekly limit", "secondary_window")});
}

} // namespace quotrix
