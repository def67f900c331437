/*
 * Describes two usage services as JSON profile text and turns that text into ProviderProfile
 * values through the ordinary decoder. The two text functions take the base address as an argument
 * and only build text; the two ProviderProfile functions read the address from ServiceSettings and
 * decode the result. Inside each text function small lambdas build quota entries on top of
 * windowQuota, and builtInProfileText joins them with the request. Strings starting with "$." are
 * paths into the reply, and ordered_json keeps the keys in the order written.
 */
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
    // These are defaults. With a limit of 100, a used value that is already a percentage needs no
    // limit of its own.
    nlohmann::ordered_json quota = {{"id", id}, {"label", label}, {"unit", ""}, {"limit", 100}};
    // update replaces the value of a key that is already there, so a caller can override a
    // default: extraUsage replaces unit and limit, while the plain windows keep "" and 100.
    quota.update(fields);
    // Set after the update, so the passed fields cannot turn it off.
    quota["optional"] = true;
    return quota;
}

std::string builtInProfileText(std::string_view id, std::string_view label, std::string url,
                               nlohmann::ordered_json headers, std::string_view recognizedBy,
                               nlohmann::ordered_json quotas) {
    // Braces decide the JSON shape here: a list whose items are all pairs starting with a string
    // becomes an object, and other lists become arrays. An extra or a lost pair of braces changes
    // the profile without a compile error.
    const nlohmann::ordered_json profile = {
        {"id", id},
        {"label", label},
        {"request", {{"url", std::move(url)}, {"method", "GET"}, {"headers", std::move(headers)}}},
        {"quotas", std::move(quotas)},
        {"recognized_by", recognizedBy},
    };
    // The replace handler writes invalid UTF-8 as U+FFFD, where the default handler would make
    // dump throw. The false keeps non-ASCII characters as they are instead of escaping them.
    return profile.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Requires text that decodes. The assert vanishes when NDEBUG is defined, so run an edited profile
// in a build with assertions on.
ProviderProfile decodeBuiltIn(const std::string& text) {
    auto profile = ProviderProfile::decode(text);
    assert(profile.ok());
    return std::move(profile).value();
}

} // namespace

// Builds and decodes the profile anew on each call; nothing is cached here.
ProviderProfile ProviderProfile::claudeCode() {
    return decodeBuiltIn(claudeCodeProfileText(ServiceSettings::anthropicAPIBase()));
}

ProviderProfile ProviderProfile::codex() {
    return decodeBuiltIn(codexProfileText(ServiceSettings::chatGPTBase()));
}

std::string claudeCodeProfileText(std::string_view anthropicAPIBase) {
    auto window = [](std::string_view id, std::string_view label) {
        // The id doubles as the member name in the reply: "five_hour" gives
        // "$.five_hour.utilization" and "$.five_hour.resets_at". Renaming an id therefore also
        // moves its paths.
        const std::string at = "$." + std::string(id);
        return windowQuota(id, label,
                           {{"used", at + ".utilization"}, {"resets_at", at + ".resets_at"}});
    };
    // Every limit of the account, the per-model weekly ones among them, with the service's own
    // word on how near each is; the top-level windows below stand in for older replies and
    // lend a reset time to a listed limit that has none.
    auto listed = [](std::string_view kind, std::string_view id, std::string_view label) {
        // Here "$" stands for one item of the list named in `each` below, not for the whole reply,
        // hence the short paths.
        nlohmann::ordered_json quota = windowQuota(
            id, label,
            {{"used", "$.percent"}, {"resets_at", "$.resets_at"}, {"state", "$.severity"}});
        // The listed quotas all read the same "$.limits" array, and the kind tells their items
        // apart.
        quota["each"] = {{"path", "$.limits"}, {"where", {{"path", "$.kind"}, {"equals", kind}}}};
        return quota;
    };
    // Extra usage in its currency's minor units: what was spent of the monthly limit, or what
    // was spent when no limit is set.
    auto extraUsage = [](nlohmann::ordered_json limit) {
        // Amounts arrive as whole minor units, and the exponent says how many decimals they hold:
        // with 2, a value of 2625 means 26.25.
        return windowQuota(
            "extra_usage", "Extra usage",
            {{"unit", "USD"},
             {"unit_from", "$.extra_usage.currency"},
             {"used", "$.extra_usage.used_credits"},
             {"limit", std::move(limit)},
             {"exponent", {{"path", "$.extra_usage.decimal_places"}, {"default", 2}}},
             {"absent_when", {{"path", "$.extra_usage.is_enabled"}, {"equals", false}}}});
    };
    // A listed quota and its top-level window share an id ("five_hour", "seven_day"), which ties
    // the two together, so change both at once. The scoped entry puts the model's name in its id
    // because several items may match it. The second extra_usage entry passes null, which update
    // stores as a value, so the default limit of 100 does not survive there.
    return builtInProfileText(ProviderProfile::claudeCodeID, "Claude Code",
                              std::string(anthropicAPIBase) + "/api/oauth/usage",
                              {{"Authorization", "Bearer {{credential}}"},
                               {"anthropic-beta", "oauth-2025-04-20"},
                               {"accept", "application/json"},
                               {"User-Agent", ServiceSettings::claudeCodeUserAgent()}},
                              "$.five_hour",
                              {listed("session", "five_hour", "5-hour limit"),
                               listed("weekly_all", "seven_day", "Weekly limit"),
                               listed("weekly_scoped", "seven_day_{scope.model.display_name}",
                                      "{scope.model.display_name} weekly limit"),
                               window("five_hour", "5-hour limit"),
                               window("seven_day", "Weekly limit"),
                               window("seven_day_opus", "Weekly Opus limit"),
                               window("seven_day_sonnet", "Weekly Sonnet limit"),
                               extraUsage("$.extra_usage.monthly_limit"), extraUsage(nullptr)});
}

std::string codexProfileText(std::string_view chatGPTBase) {
    // Which window is which depends on the plan: each names itself by its length.
    auto window = [](std::string_view id, std::string_view label, std::string_view at) {
        // With "$.rate_limit.primary_window" as base, the used path becomes
        // "$.rate_limit.primary_window.used_percent".
        const std::string base(at);
        return windowQuota(id, label,
                           {{"used", base + ".used_percent"},
                            {"resets_at", base + ".reset_at"},
                            {"resets_at_format", "epoch_seconds"},
                            {"resets_in_seconds", base + ".reset_after_seconds"},
                            {"window_seconds", base + ".limit_window_seconds"}});
    };
    // The per-model windows, named by the model and by their length.
    auto perModel = [&](std::string_view member) {
        // Reuses window with a path that starts inside one item of the list, so the same member
        // names serve the account's own windows and the per-model ones.
        nlohmann::ordered_json quota = window("{limit_name}_{@window}", "{limit_name} {@window}",
                                              "$.rate_limit." + std::string(member));
        // No `where` here: items are not filtered by kind as in the other profile.
        quota["each"] = {{"path", "$.additional_rate_limits"}};
        return quota;
    };
    // Both code review entries use one id pattern, and only the window length filled in for
    // "{@window}" separates them. Credits are written out by hand because they have a balance in
    // place of used and limit; without windowQuota the entry must set "optional" itself.
    return builtInProfileText(
        ProviderProfile::codexID, "Codex", std::string(chatGPTBase) + "/backend-api/wham/usage",
        {{"Authorization", "Bearer {{credential}}"}, {"Accept", "application/json"}},
        "$.rate_limit",
        {window("five_hour", "5-hour limit", "$.rate_limit.primary_window"),
         window("weekly", "Weekly limit", "$.rate_limit.secondary_window"),
         perModel("primary_window"),
         perModel("secondary_window"),
         window("code_review_{@window}", "Code review {@window}",
                "$.code_review_rate_limit.primary_window"),
         window("code_review_{@window}", "Code review {@window}",
                "$.code_review_rate_limit.secondary_window"),
         {{"id", "credits"},
          {"label", "Credits"},
          {"unit", ""},
          {"balance", "$.credits.balance"},
          {"state", "normal"},
          {"absent_when",
           {{{"path", "$.credits.has_credits"}, {"equals", false}},
            {{"path", "$.credits.unlimited"}, {"equals", true}}}},
          {"optional", true}}});
}

} // namespace quotrix
