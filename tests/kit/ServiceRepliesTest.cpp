// Every built-in and shipped profile against replies shaped like the ones its service sends
// today, each row citing the public report or reference its shape comes from, and stating what
// the phone shows for it (or the error the read ends with).

#include "NetworkFixtures.h"
#include "kit/Derivation.h"
#include "kit/ProviderProfile.h"
#include "kit/ServiceSettings.h"
#include "kit/UsageClient.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace quotrix::test {
namespace {

// Wed 2026-12-16 09:30:00 UTC; every reset below is a round distance from it.
const Timestamp now = timestampFromSecondsSince1970(1797413400);

ProviderProfile profileNamed(const std::string& id) {
    if (id == "claude-code")
        return ProviderProfile::claudeCode();
    if (id == "codex")
        return ProviderProfile::codex();
    auto decoded = ProviderProfile::decode(
        tandrel::test::readFile(TANDREL_SOURCE_DIR "/resources/profiles/" + id + ".json"));
    EXPECT_TRUE(decoded.ok()) << id;
    return decoded.ok() ? std::move(decoded).value() : ProviderProfile{};
}

struct ReplyRow {
    std::string name;
    std::string profile; // a built-in id or the name of a shipped profile file
    int status = 200;
    std::string body{};
    // What the phone shows after pairing, or the error the read fails with.
    std::string phoneShows{};
    std::optional<QuotaError> error{};
};

class ServiceReplies : public ::testing::TestWithParam<ReplyRow> {};

TEST_P(ServiceReplies, ReadAsThePhoneShowsThem) {
    const ReplyRow& row = GetParam();
    auto session = std::make_shared<RecordingSession>(HTTPResponse{row.status, row.body});
    const UsageClient client(session);

    const UsageClient::Outcome outcome = client.fetch(profileNamed(row.profile), "key", now);

    if (row.error) {
        ASSERT_FALSE(outcome.ok()) << outcome->encode();
        EXPECT_EQ(outcome.error(), *row.error);
        return;
    }
    ASSERT_TRUE(outcome.ok()) << wireString(outcome.error());
    EXPECT_EQ(Derivation::verifiedSummary(*outcome, now, 0), row.phoneShows);
    // The payload the phone stores reads back as it was written.
    const auto decoded = QuotaPayload::decode(outcome->encode());
    ASSERT_TRUE(decoded.ok()) << outcome->encode();
    EXPECT_EQ(decoded->quotas.size(), outcome->quotas.size());
}

const std::string claudeError429 =
    R"({"error":{"type":"rate_limit_error","message":"Rate limited. Please try again later."}})";

const std::string zaiReply =
    R"({"code":200,"msg":"Operation successful","success":true,"data":{"level":"pro","limits":[)"
    R"({"type":"TIME_LIMIT","unit":5,"number":1,"usage":1000,"currentValue":30,"remaining":970,)"
    R"("percentage":3,"nextResetTime":1798277400000,"usageDetails":[{"modelCode":"search-prime",)"
    R"("usage":30}]},)"
    R"({"type":"TOKENS_LIMIT","unit":3,"number":5,"percentage":37,"nextResetTime":1797421200000},)"
    R"({"type":"TOKENS_LIMIT","unit":6,"number":1,"percentage":12,"nextResetTime":1797687000000}]}})";
const std::string zaiShows =
    "Verified. 5-hour limit: 37% used, resets in 2h 10m. Weekly limit: 12% used, resets in 3d 4h "
    "(Sat 13:30). Monthly tool calls: 3% used (30 / 1000 calls), resets in 10d 0h (Sat 09:30).";

INSTANTIATE_TEST_SUITE_P(
    Profiles, ServiceReplies,
    ::testing::Values(
        // Claude: windows of utilization percent with microsecond "+00:00" resets, null when
        // the plan has none (anthropics/claude-code#30930, #31021; jarrodwatts/claude-hud#177).
        ReplyRow{
            .name = "ClaudeMaxWithPerModelWindows",
            .profile = "claude-code",
            .body =
                R"({"five_hour":{"utilization":37.0,"resets_at":"2026-12-16T11:40:00.512345+00:00"},)"
                R"("seven_day":{"utilization":12.0,"resets_at":"2026-12-19T13:30:00.000001+00:00"},)"
                R"("seven_day_oauth_apps":null,"seven_day_opus":null,)"
                R"("seven_day_sonnet":{"utilization":4.0,"resets_at":"2026-12-19T13:30:00+00:00"},)"
                R"("extra_usage":{"is_enabled":false,"monthly_limit":null,"used_credits":null,)"
                R"("utilization":null}})",
            .phoneShows = "Verified. 5-hour limit: 37% used, resets in 2h 10m. Weekly limit: 12% "
                          "used, resets in 3d 4h (Sat 13:30). Weekly Sonnet limit: 4% used, "
                          "resets in 3d 4h (Sat 13:30)."},
        ReplyRow{.name = "ClaudeWeeklyOnlyPlan",
                 .profile = "claude-code",
                 .body = R"({"five_hour":null,"seven_day":{"utilization":80.4,)"
                         R"("resets_at":"2026-12-19T15:30:00+02:00"},"seven_day_opus":null})",
                 .phoneShows = "Verified. Weekly limit: 80% used, resets in 3d 4h (Sat 13:30)."},
        ReplyRow{.name = "ClaudeEnterpriseWithEveryWindowNull",
                 .profile = "claude-code",
                 .body = R"({"five_hour":null,"seven_day":null,"seven_day_oauth_apps":null,)"
                         R"("seven_day_opus":null,"seven_day_sonnet":null,"extra_usage":null})",
                 .phoneShows = "Verified. Claude Code reports no limit for this account."},
        ReplyRow{.name = "ClaudeEmptyObjectIsNoUsageDocument",
                 .profile = "claude-code",
                 .body = "{}",
                 .error = QuotaError::parseFailed},
        ReplyRow{.name = "Claude429WithoutItsUserAgent",
                 .profile = "claude-code",
                 .status = 429,
                 .body = claudeError429,
                 .error = QuotaError::rateLimited},
        ReplyRow{.name = "Claude401ExpiredToken",
                 .profile = "claude-code",
                 .status = 401,
                 .body = R"({"type":"error","error":{"type":"authentication_error",)"
                         R"("message":"OAuth token has expired."}})",
                 .error = QuotaError::authExpired},
        ReplyRow{.name = "Claude403",
                 .profile = "claude-code",
                 .status = 403,
                 .body = R"({"type":"error","error":{"type":"permission_error",)"
                         R"("message":"OAuth token does not meet scope requirement"}})",
                 .error = QuotaError::permissionDenied},
        // Codex: each window names its length; Pro and free have the weekly one as primary
        // (james-6-23/codex2api#168, Adolanium/hermes-resetwatch#2, RunMaestro/Maestro#1597).
        ReplyRow{.name = "CodexProWeeklyPrimary",
                 .profile = "codex",
                 .body = R"({"plan_type":"pro","rate_limit":{"allowed":true,"limit_reached":false,)"
                         R"("primary_window":{"used_percent":3,"limit_window_seconds":604800,)"
                         R"("reset_after_seconds":604800,"reset_at":1798018200},)"
                         R"("secondary_window":null},"credits":null})",
                 .phoneShows = "Verified. Weekly limit: 3% used, resets in 7d 0h (Wed 09:30)."},
        ReplyRow{
            .name = "CodexPlusFiveHourAndWeekly",
            .profile = "codex",
            .body = R"({"plan_type":"plus","rate_limit":{"allowed":false,"limit_reached":true,)"
                    R"("primary_window":{"used_percent":1,"limit_window_seconds":18000,)"
                    R"("reset_after_seconds":7200,"reset_at":1797420600},)"
                    R"("secondary_window":{"used_percent":100,"limit_window_seconds":604800,)"
                    R"("reset_after_seconds":434700,"reset_at":1797848100}},)"
                    R"("credits":{"has_credits":false,"unlimited":false,"balance":"0"}})",
            .phoneShows = "Verified. 5-hour limit: 1% used, resets in 2h 0m. Weekly limit: 100% "
                          "used, resets in 5d 0h (Mon 10:15)."},
        ReplyRow{
            .name = "CodexTeamMonthlyResetInSecondsOnly",
            .profile = "codex",
            .body = R"({"plan_type":"team","rate_limit":{"allowed":true,"limit_reached":false,)"
                    R"("primary_window":{"used_percent":40,"limit_window_seconds":2592000,)"
                    R"("reset_after_seconds":864000},"secondary_window":null}})",
            .phoneShows = "Verified. Monthly limit: 40% used, resets in 10d 0h (Sat 09:30)."},
        ReplyRow{.name = "CodexBusinessWithoutRateLimit",
                 .profile = "codex",
                 .body = R"({"plan_type":"business","rate_limit":null,"credits":null})",
                 .phoneShows = "Verified. Codex reports no limit for this account."},
        ReplyRow{.name = "CodexCloudflare403Page",
                 .profile = "codex",
                 .status = 403,
                 .body = "<!DOCTYPE html><html><title>Just a moment...</title></html>",
                 .error = QuotaError::permissionDenied},
        // OpenRouter /api/v1/key: limit and limit_remaining are null for a key without a cap
        // (openrouter.ai/docs/api-reference/limits).
        ReplyRow{
            .name = "OpenRouterCappedKey",
            .profile = "openrouter",
            .body = R"({"data":{"label":"sk-or-v1-0e6...","limit":10,"limit_remaining":7.5,)"
                    R"("limit_reset":"monthly","include_byok_in_limit":false,"usage":2.5,)"
                    R"("usage_daily":0.5,"usage_weekly":1.5,"usage_monthly":2.5,)"
                    R"("byok_usage":0,"is_free_tier":false,"is_provisioning_key":false,)"
                    R"("rate_limit":{"requests":-1,"interval":"10s"}}})",
            .phoneShows = "Verified. Key credit: 25% used (3 / 10 USD). Spent in total: 3 USD."},
        ReplyRow{
            .name = "OpenRouterKeyWithoutCap",
            .profile = "openrouter",
            .body = R"({"data":{"label":"sk-or-v1-0e6...","limit":null,"limit_remaining":null,)"
                    R"("limit_reset":null,"usage":12.34,"is_free_tier":false}})",
            .phoneShows = "Verified. Spent in total: 12 USD."},
        ReplyRow{.name = "OpenRouter401",
                 .profile = "openrouter",
                 .status = 401,
                 .body = R"({"error":{"message":"User not found.","code":401}})",
                 .error = QuotaError::authExpired},
        ReplyRow{.name = "OpenRouterAccountCredits",
                 .profile = "openrouter-credits",
                 .body = R"({"data":{"total_credits":50,"total_usage":12.5}})",
                 .phoneShows = "Verified. Account credits: 25% used (13 / 50 USD)."},
        ReplyRow{.name = "OpenRouterCreditsWithAnOrdinaryKey",
                 .profile = "openrouter-credits",
                 .status = 403,
                 .body = R"({"error":{"message":"Only management keys can perform this )"
                         R"(operation","code":403}})",
                 .error = QuotaError::permissionDenied},
        // Z.ai and its mainland twin: epoch-millisecond resets, tool calls under TIME_LIMIT,
        // errors as HTTP 200 with success false (zai-org/zai-coding-plugins#20).
        ReplyRow{.name = "ZaiCodingPlan",
                 .profile = "zai-coding-plan",
                 .body = zaiReply,
                 .phoneShows = zaiShows},
        ReplyRow{.name = "BigModelCodingPlan",
                 .profile = "bigmodel-coding-plan",
                 .body = zaiReply,
                 .phoneShows = zaiShows},
        ReplyRow{
            .name = "ZaiMissingKeyIn200",
            .profile = "zai-coding-plan",
            .body = R"({"code":1001,"msg":"Header中未收到Authorization参数，无法进行身份验证。",)"
                    R"("success":false})",
            .error = QuotaError::authExpired},
        ReplyRow{.name = "ZaiRateLimitIn200",
                 .profile = "zai-coding-plan",
                 .body = R"({"code":1302,"msg":"High concurrency","success":false})",
                 .error = QuotaError::rateLimited},
        ReplyRow{.name = "ZaiOtherErrorIn200",
                 .profile = "zai-coding-plan",
                 .body = R"({"code":500,"msg":"system error","success":false})",
                 .error = QuotaError::network},
        // Kimi Code: numbers as strings, zero fields left out, nanosecond resets; newer plans
        // add "usages" (akitaonrails/ai-usagebar#199, Javis603/token-monitor#696,
        // can1357/oh-my-pi#5901).
        ReplyRow{.name = "KimiOlderPlanWithUsedUpWindow",
                 .profile = "kimi-code",
                 .body = R"({"usage":{"limit":"100","used":"40","remaining":"60",)"
                         R"("resetTime":"2026-12-19T13:30:00.123456789Z"},)"
                         R"("limits":[{"window":{"duration":300,"timeUnit":"TIME_UNIT_MINUTE"},)"
                         R"("detail":{"limit":"100","used":"100",)"
                         R"("resetTime":"2026-12-16T11:40:00.979529Z"}}]})",
                 .phoneShows = "Verified. 5-hour limit: 100% used, resets in 2h 10m. Weekly "
                               "limit: 40% used, resets in 3d 4h (Sat 13:30)."},
        ReplyRow{
            .name = "KimiNewerPlanWithUsages",
            .profile = "kimi-code",
            .body = R"({"limits":[{"window":{"duration":300,"timeUnit":"TIME_UNIT_MINUTE"},)"
                    R"("detail":{"limit":"100","remaining":"100",)"
                    R"("resetTime":"2026-12-16T11:40:00.897370Z"}}],)"
                    R"("usages":{"limit_5h":{"used_ratio":0,"reset_time":"2026-12-16T11:40:00Z"},)"
                    R"("limit_month_total":{"used_ratio":0.0338,)"
                    R"("reset_time":"2026-12-26T09:30:00Z"},)"
                    R"("limit_month_code":{"used_ratio":0,"reset_time":"2026-12-26T09:30:00Z"}}})",
            .phoneShows = "Verified. 5-hour limit: 0% used, resets in 2h 10m. Monthly limit: "
                          "3% used, resets in 10d 0h (Sat 09:30)."},
        ReplyRow{.name = "Kimi401",
                 .profile = "kimi-code",
                 .status = 401,
                 .body = R"({"error":{"message":"Invalid Authentication","type":)"
                         R"("invalid_authentication_error"}})",
                 .error = QuotaError::authExpired},
        // MiniMax Token Plan: remaining percentages of the "general" row, ends in epoch ms,
        // errors in base_resp (robinebers/openusage#536, rygel/AIUsageTracker#613,
        // akitaonrails/ai-usagebar#53).
        ReplyRow{
            .name = "MiniMaxTokenPlan",
            .profile = "minimax-token-plan",
            .body = R"({"model_remains":[{"model_name":"general","start_time":1797403200000,)"
                    R"("end_time":1797421200000,"remains_time":7800000,)"
                    R"("current_interval_total_count":0,"current_interval_usage_count":0,)"
                    R"("current_interval_remaining_percent":92,"weekly_start_time":1797082200000,)"
                    R"("weekly_end_time":1797687000000,"current_weekly_total_count":0,)"
                    R"("current_weekly_usage_count":0,"current_weekly_remaining_percent":98},)"
                    R"({"model_name":"video","current_interval_remaining_percent":100}],)"
                    R"("base_resp":{"status_code":0,"status_msg":"success"}})",
            .phoneShows = "Verified. 5-hour limit: 8% used, resets in 2h 10m. Weekly limit: 2% "
                          "used, resets in 3d 4h (Sat 13:30)."},
        ReplyRow{.name = "MiniMaxKeyRefusedIn200",
                 .profile = "minimax-token-plan",
                 .body = R"({"model_remains":null,"base_resp":{"status_code":1004,)"
                         R"("status_msg":"cookie is missing, log in again"}})",
                 .error = QuotaError::authExpired},
        // Balances without a limit: DeepSeek (api-docs.deepseek.com/api/get-user-balance) and
        // Moonshot (platform.moonshot.ai/docs/api/balance).
        ReplyRow{.name = "DeepSeekBalanceAsStrings",
                 .profile = "deepseek-balance",
                 .body = R"({"is_available":true,"balance_infos":[{"currency":"USD",)"
                         R"("total_balance":"110.00","granted_balance":"10.00",)"
                         R"("topped_up_balance":"100.00"}]})",
                 .phoneShows = "Verified. Balance: 110 USD."},
        ReplyRow{.name = "MoonshotBalance",
                 .profile = "moonshot-balance",
                 .body = R"({"code":0,"data":{"available_balance":49.58,"voucher_balance":46.58,)"
                         R"("cash_balance":3.0},"scode":"0x0","status":true})",
                 .phoneShows = "Verified. Available balance: 50 USD."},
        ReplyRow{.name = "Moonshot429",
                 .profile = "moonshot-balance",
                 .status = 429,
                 .body = R"({"error":{"message":"rate limit reached","type":)"
                         R"("rate_limit_reached_error"}})",
                 .error = QuotaError::rateLimited}),
    tandrel::test::RowName());

// Claude's endpoint answers 429 to every other User-Agent; the rest of the requests name Tandrel
// unless their profile names something else.
TEST(ServiceRequests, NameTheClientTheServiceExpects) {
    struct Row {
        std::string name;
        ProviderProfile profile;
        std::string userAgent;
    };
    ProviderProfile ownAgent = profileNamed("openrouter");
    ownAgent.request.headers = {
        {{"user-agent", "MeterBot/2"}, {"Authorization", "{{credential}}"}}};
    const std::vector<Row> rows = {
        {"claude", ProviderProfile::claudeCode(), "claude-code/2.1.69"},
        {"codex", ProviderProfile::codex(), ServiceSettings::clientUserAgent()},
        {"shipped", profileNamed("zai-coding-plan"), ServiceSettings::clientUserAgent()},
        {"own", ownAgent, "MeterBot/2"},
    };
    EXPECT_TRUE(ServiceSettings::clientUserAgent().starts_with("Tandrel/"));
    for (const Row& row : rows) {
        auto session = std::make_shared<RecordingSession>(HTTPResponse{500, ""});
        (void)UsageClient(session).fetch(row.profile, "key", now);
        const std::vector<HTTPRequest> requests = session->requests();
        ASSERT_EQ(requests.size(), 1u) << row.name;
        std::vector<std::string> agents;
        for (const auto& [name, value] : requests[0].headers)
            if (name == "User-Agent" || name == "user-agent")
                agents.push_back(value);
        EXPECT_EQ(agents, std::vector<std::string>{row.userAgent}) << row.name;
    }
}

// Against a real loopback server that refuses every other client, as the service does.
TEST(ServiceRequests, ClaudeUsageIsReadWhereOtherClientsGet429) {
    tandrel::test::LoopbackHTTPServer server;
    server.setHandler([](const tandrel::test::RecordedRequest& request) {
        if (!request.header("User-Agent").value_or("").starts_with("claude-code/"))
            return tandrel::test::ScriptedReply::json(429, claudeError429);
        return tandrel::test::ScriptedReply::json(200, R"({"five_hour":{"utilization":12}})");
    });
    const auto session = std::make_shared<CurlHTTPSession>();
    const std::string base = server.baseURL();
    const auto profile = ProviderProfile::decode(claudeCodeProfileText(base));
    ASSERT_TRUE(profile.ok());

    const UsageClient::Outcome outcome = UsageClient(session).fetch(*profile, "token", now);

    ASSERT_TRUE(outcome.ok()) << wireString(outcome.error());
    EXPECT_EQ(outcome->quotas.at(0).used, 12);
    ProviderProfile anonymous = *profile;
    anonymous.request.headers->erase("User-Agent");
    EXPECT_EQ(UsageClient(session).fetch(anonymous, "token", now).error(), QuotaError::rateLimited);
}

} // namespace
} // namespace quotrix::test
