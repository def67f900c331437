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

// Turns a row's profile name into the profile the client fetches with, for both the reply table
// and the request tests. Two ids come from code, and any other name is read as a JSON file, so
// "zai-coding-plan" becomes resources/profiles/zai-coding-plan.json. The profile is returned by
// value, which lets a caller change its own copy, as the User-Agent test does with the headers of
// "openrouter". A misspelt id is not caught here as such: it goes down the file path and shows up
// as a profile that doesn't decode.
ProviderProfile profileNamed(const std::string& id) {
    if (id == "claude-code")
        return ProviderProfile::claudeCode();
    // The built-in ids are matched before any file is looked for, so a shipped file named
    // codex.json or claude-code.json would not be read by these tests.
    if (id == "codex")
        return ProviderProfile::codex();
    // The path starts at the source tree, so the tests decode the profile files kept there and
    // need no copy of them beside the test program. TANDREL_SOURCE_DIR has to expand to a string
    // literal: it is joined to "/resources/profiles/" by literal concatenation before the first +
    // builds a std::string.
    auto decoded = ProviderProfile::decode(
        tandrel::test::readFile(TANDREL_SOURCE_DIR "/resources/profiles/" + id + ".json"));
    // EXPECT and not ASSERT, because a fatal GoogleTest assertion returns without a value and so
    // doesn't compile in a function that returns a profile. The failure is recorded with the id,
    // and the test that called goes on with the empty profile returned below, so its later
    // failures are usually a consequence of this one.
    EXPECT_TRUE(decoded.ok()) << id;
    // value() is reached only when decoding succeeded, and the move takes the profile out of the
    // result, which is not used again. After a failure a default-constructed profile is returned,
    // so that the caller still has an object to work with.
    return decoded.ok() ? std::move(decoded).value() : ProviderProfile{};
}

// One case of the table: a profile, the HTTP reply given to it, and the one result expected of it.
// A row sets either phoneShows or error. If it set both, the test would check the error and ignore
// the text; if it set neither, it would expect a successful read with an empty summary. The rows
// use designated initializers, which C++ requires in the order of declaration, so moving a field
// here stops the rows that name it from compiling.
struct ReplyRow {
    // Unique in the table and made of letters and digits only. GoogleTest accepts just ASCII
    // letters, digits and underscores in the names of parameterized tests and refuses duplicates,
    // so a hyphen or a space does not belong here, though the profile ids below are full of
    // hyphens.
    std::string name;
    std::string profile; // a built-in id or the name of a shipped profile file
    // Rows leave this out for a reply sent with 200, which does not mean that the read succeeds.
    // Some services refuse inside the body: code 1001 under 200 is expected as authExpired, code
    // 1302 as rateLimited, and a base_resp status_code of 1004 as authExpired. The rows that do
    // set another status all expect an error.
    int status = 200;
    // Passed on exactly as written, and not necessarily JSON: the HTML page sent with 403 is
    // expected as permissionDenied, not as parseFailed, so the status has to settle that case.
    // Under 200 the content decides. For Claude, "{}" is parseFailed, while an object that names
    // its windows with null in each is a valid reply from an account without limits.
    std::string body{};
    // What the phone shows after pairing, or the error the read fails with.
    std::string phoneShows{};
    // Empty means that the read has to succeed and phoneShows is compared. A value switches the
    // test to its error branch, where the outcome must have failed with exactly this error;
    // another kind of failure does not pass.
    std::optional<QuotaError> error{};
};

// Carries no state of its own, so the cases are independent: each builds its own session and
// client from its row and can run alone or in any order. It exists to give TEST_P and the table
// below a common suite name and parameter type.
class ServiceReplies : public ::testing::TestWithParam<ReplyRow> {};

// Takes one row through the whole read: profile lookup, request, interpretation of the reply, and
// the sentence derived from the payload. An error row ends after its error is compared. A
// successful row goes on to the text and then to an encode and decode of the payload, so a single
// row covers both what is shown and what is stored.
TEST_P(ServiceReplies, ReadAsThePhoneShowsThem) {
    const ReplyRow& row = GetParam();
    // The session is built with the row's status and body as its reply, so the case depends on
    // neither a network nor a real account. What is under test is how the client and the profile
    // read that reply, not the transport.
    auto session = std::make_shared<RecordingSession>(HTTPResponse{row.status, row.body});
    const UsageClient client(session);

    // The fixed time is passed in because some replies can only be dated from it. The Codex team
    // row gives just reset_after_seconds 864000, ten days, and is expected to reset on Sat 26 Dec
    // at 09:30. The capped OpenRouter key says only "monthly" and is expected to reset on Fri 1
    // Jan at 00:00. With the real clock these texts would change from run to run.
    const UsageClient::Outcome outcome = client.fetch(profileNamed(row.profile), "key", now);

    // Error rows are handled first and leave the test early, since a failed outcome has no payload
    // to summarize or encode.
    if (row.error) {
        // The message after << is evaluated only when the assertion fails, which here means that
        // the outcome is ok and does hold a payload to print. The assertion has to be fatal,
        // because the next line asks for an error that a successful outcome doesn't have.
        ASSERT_FALSE(outcome.ok()) << outcome->encode();
        EXPECT_EQ(outcome.error(), *row.error);
        return;
    }
    // The mirror image of the check in the error branch: error() is read for the message only if
    // the outcome failed, and the fatal assertion keeps the lines below from dereferencing an
    // outcome without a payload.
    ASSERT_TRUE(outcome.ok()) << wireString(outcome.error());
    // The whole sentence is compared, so order, rounding and punctuation are all fixed by the
    // rows. Percentages come out whole (80.4 as 80%, 35.29 as 35%), and the more heavily used
    // limit comes first, whatever its place in the reply. A reset 7800 seconds away reads "2h
    // 10m", one 434700 seconds away "5d 0h (Mon 10:15)", and one a full seven days away is given
    // as a date, "Wed 23 Dec, 09:30". A change of wording in the summary therefore touches many
    // rows.
    EXPECT_EQ(Derivation::verifiedSummary(*outcome, now, 0), row.phoneShows);
    // The payload the phone stores reads back as it was written.
    const auto decoded = QuotaPayload::decode(outcome->encode());
    // Decoding has to succeed before decoded is dereferenced below, hence the fatal assertion. On
    // failure the encoded text is printed, which is what one needs to see why it was refused.
    ASSERT_TRUE(decoded.ok()) << outcome->encode();
    // Compares how many quotas survive the round trip, not their contents. That is enough to
    // notice a quota that is lost on the way through encode and decode; the values themselves are
    // checked through the summary above, which is made from the payload before it is encoded.
    EXPECT_EQ(decoded->quotas.size(), outcome->quotas.size());
}

// Used twice: as the body of a table row, and as the answer of the loopback server at the end to a
// client it doesn't accept. Both tests thus read the same refusal, once from a prepared reply and
// once over a real connection.
const std::string claudeError429 =
    R"({"error":{"type":"rate_limit_error","message":"Rate limited. Please try again later."}})";

// Shared by the Z.ai and BigModel rows, which must read it alike. Adjacent raw literals are joined
// with nothing between them, so each piece has to bring its own commas, and the characters )"
// inside the JSON would end a literal early. The resets are epoch milliseconds chosen around the
// fixed time: 1797421200000 is 7800 seconds after it (2h 10m), 1797687000000 is 273600 seconds (3d
// 4h), and 1798277400000 is ten days.
const std::string zaiReply =
    R"({"code":200,"msg":"Operation successful","success":true,"data":{"level":"pro","limits":[)"
    R"({"type":"TIME_LIMIT","unit":5,"number":1,"usage":1000,"currentValue":30,"remaining":970,)"
    R"("percentage":3,"nextResetTime":1798277400000,"usageDetails":[{"modelCode":"search-prime",)"
    R"("usage":30}]},)"
    R"({"type":"TOKENS_LIMIT","unit":3,"number":5,"percentage":37,"nextResetTime":1797421200000},)"
    R"({"type":"TOKENS_LIMIT","unit":6,"number":1,"percentage":12,"nextResetTime":1797687000000}]}})";
// The limits stand in order of use, 37, 12, 3, although the reply lists the tool calls first. The
// row with unit 3 and number 5 is the 5-hour limit, the one with unit 6 and number 1 the weekly
// one. Only the tool calls carry counts in the text, 30 of 1000 being the 3%. Their reset is ten
// days off and so is written as a date, without a countdown.
const std::string zaiShows =
    "Verified. 5-hour limit: 37% used, resets in 2h 10m. Weekly limit: 12% used, resets in 3d 4h "
    "(Sat 13:30). Monthly tool calls: 3% used (30 / 1000 calls), resets Sat 26 Dec, 09:30.";

// Shared by the rows for both MiniMax profiles, which expect the same text. The percentages are
// what remains, so 85 is shown as 15% used and 97 as 3% used; the weekly_boost_permille of 1500
// must not change that second figure. The counts of 0 in the "general" row must not be taken for
// an empty allowance. The "video" row has an active window of its own, yet nothing of it may
// appear on the phone. The end times lie 2h 10m and 3d 4h after the fixed time.
const std::string miniMaxBoosted =
    R"({"model_remains":[{"model_name":"general","start_time":1797403200000,)"
    R"("end_time":1797421200000,"remains_time":7800000,"current_interval_total_count":0,)"
    R"("current_interval_usage_count":0,"current_interval_remaining_percent":85,)"
    R"("current_interval_status":1,"current_weekly_total_count":0,)"
    R"("current_weekly_usage_count":0,"current_weekly_remaining_percent":97,)"
    R"("current_weekly_status":1,"weekly_start_time":1797082200000,)"
    R"("weekly_end_time":1797687000000,"weekly_remains_time":273600000,)"
    R"("weekly_boost_permille":1500},{"model_name":"video","start_time":1797403200000,)"
    R"("end_time":1797489600000,"current_interval_total_count":5,)"
    R"("current_interval_usage_count":0,"current_interval_remaining_percent":100,)"
    R"("current_interval_status":1,"current_weekly_remaining_percent":100,)"
    R"("current_weekly_status":3}],"base_resp":{"status_code":0,"status_msg":"success"}})";

// Makes one test of each row, grouped by service. A new row needs times laid out around the fixed
// time and the complete text it should give. Several rows guard a choice between conflicting
// values: a MiniMax window with 4 percent remaining but status 2 must read 100% used, not 96%, and
// Kimi's "usage" at 100 of 100 must win over a limit_7d ratio of 0. Others guard a conversion:
// Claude's used_credits of 763 with two decimal places is 7.63 EUR, and Kimi's used_ratio of
// 0.0338 is 3%.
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
        // Since mid-2026 every limit is listed under "limits", the per-model weekly caps only
        // there; severity "normal" or "warning"; rows may lack resets_at, which the top-level
        // windows then lend (CodeZeno/Claude-Code-Usage-Monitor#56,
        // leeguooooo/claude-code-usage-bar#52, chussum/mobius#19, Muddyblack/kde-ai-usage#14).
        ReplyRow{
            .name = "ClaudeLimitsWithTheModelsWeeklyCapFirst",
            .profile = "claude-code",
            .body =
                R"({"five_hour":{"utilization":29.0,"resets_at":"2026-12-16T11:40:00.412345+00:00",)"
                R"("limit_dollars":null},"seven_day":{"utilization":26.0,)"
                R"("resets_at":"2026-12-19T13:30:00.771647+00:00","limit_dollars":null},)"
                R"("seven_day_oauth_apps":null,"seven_day_opus":null,"seven_day_sonnet":null,)"
                R"("seven_day_cowork":null,"tangelo":null,"extra_usage":{"is_enabled":false},)"
                R"("limits":[{"kind":"session","group":"session","percent":29,)"
                R"("severity":"normal","resets_at":"2026-12-16T11:40:00.412345+00:00",)"
                R"("scope":null,"is_active":false},{"kind":"weekly_all","group":"weekly",)"
                R"("percent":26,"severity":"normal","resets_at":"2026-12-19T13:30:00.771647+00:00",)"
                R"("scope":null,"is_active":false},{"kind":"weekly_scoped","group":"weekly",)"
                R"("percent":93,"severity":"warning","resets_at":"2026-12-19T13:30:00.771647+00:00",)"
                R"("scope":{"model":{"id":null,"display_name":"Fable"},"surface":null},)"
                R"("is_active":true}]})",
            .phoneShows = "Verified. Fable weekly limit: 93% used, resets in 3d 4h (Sat 13:30). "
                          "5-hour limit: 29% used, resets in 2h 10m. Weekly limit: 26% used, "
                          "resets in 3d 4h (Sat 13:30)."},
        ReplyRow{
            .name = "ClaudeLimitsRowsWithoutResets",
            .profile = "claude-code",
            .body = R"({"five_hour":{"utilization":9,"resets_at":"2026-12-16T11:40:00+00:00"},)"
                    R"("seven_day":{"utilization":26,"resets_at":"2026-12-19T13:30:00+00:00"},)"
                    R"("seven_day_opus":null,"seven_day_sonnet":null,)"
                    R"("limits":[{"kind":"session","group":"session","percent":9,)"
                    R"("severity":"normal","scope":null,"is_active":false},)"
                    R"({"kind":"weekly_all","group":"weekly","percent":26,)"
                    R"("severity":"normal","scope":null,"is_active":true},)"
                    R"({"kind":"weekly_scoped","group":"weekly","percent":0,)"
                    R"("severity":"normal","resets_at":null,"scope":{"model":{"id":null,)"
                    R"("display_name":"Fable"},"surface":null},"is_active":false}]})",
            .phoneShows = "Verified. Weekly limit: 26% used, resets in 3d 4h (Sat 13:30). "
                          "5-hour limit: 9% used, resets in 2h 10m. Fable weekly limit: 0% "
                          "used."},
        // Extra usage in the currency's minor units (Javis603/token-monitor#258 for currency and
        // decimal_places, sirmalloc/ccstatusline#415 for a float amount in EUR,
        // NousResearch/hermes-agent#94883 for a monthly limit).
        ReplyRow{.name = "ClaudeExtraUsageInEuros",
                 .profile = "claude-code",
                 .body = R"({"five_hour":{"utilization":12.0,"resets_at":null},"seven_day":null,)"
                         R"("extra_usage":{"is_enabled":true,"monthly_limit":null,)"
                         R"("used_credits":763.0,"utilization":null,"currency":"EUR",)"
                         R"("decimal_places":2,"disabled_reason":null,"daily":null,)"
                         R"("weekly":null}})",
                 .phoneShows = "Verified. 5-hour limit: 12% used. Extra usage: 7.63 EUR."},
        ReplyRow{.name = "ClaudeExtraUsageWithAMonthlyLimit",
                 .profile = "claude-code",
                 .body = R"({"five_hour":null,"seven_day":null,"extra_usage":{"is_enabled":true,)"
                         R"("monthly_limit":30000,"used_credits":10587,"utilization":35.29,)"
                         R"("currency":"USD","decimal_places":2}})",
                 .phoneShows = "Verified. Extra usage: 35% used (105.87 / 300.00 USD, 194.13 USD "
                               "left)."},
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
                 .phoneShows = "Verified. Weekly limit: 3% used, resets Wed 23 Dec, 09:30."},
        ReplyRow{
            .name = "CodexPlusFiveHourAndWeekly",
            .profile = "codex",
            .body = R"({"plan_type":"plus","rate_limit":{"allowed":false,"limit_reached":true,)"
                    R"("primary_window":{"used_percent":1,"limit_window_seconds":18000,)"
                    R"("reset_after_seconds":7200,"reset_at":1797420600},)"
                    R"("secondary_window":{"used_percent":100,"limit_window_seconds":604800,)"
                    R"("reset_after_seconds":434700,"reset_at":1797848100}},)"
                    R"("credits":{"has_credits":false,"unlimited":false,"balance":"0"}})",
            .phoneShows = "Verified. Weekly limit: 100% used, resets in 5d 0h (Mon 10:15). 5-hour "
                          "limit: 1% used, resets in 2h 0m."},
        ReplyRow{
            .name = "CodexTeamMonthlyResetInSecondsOnly",
            .profile = "codex",
            .body = R"({"plan_type":"team","rate_limit":{"allowed":true,"limit_reached":false,)"
                    R"("primary_window":{"used_percent":40,"limit_window_seconds":2592000,)"
                    R"("reset_after_seconds":864000},"secondary_window":null}})",
            .phoneShows = "Verified. Monthly limit: 40% used, resets Sat 26 Dec, 09:30."},
        ReplyRow{.name = "CodexBusinessWithoutRateLimit",
                 .profile = "codex",
                 .body = R"({"plan_type":"business","rate_limit":null,"credits":null})",
                 .phoneShows = "Verified. Codex reports no limit for this account."},
        // The reply of a Plus account with every newer member present and null
        // (robinebers/openusage#465), and per-model windows named by the model
        // (openai/codex codex-backend-openapi-models: additional_rate_limit_details,
        // credit_status_details with balance as text; the name as in Willxup/cpa-usage-keeper#252
        // and steipete/CodexBar#446). No populated code-review window has been published; it
        // has the same RateLimitStatusDetails shape in the models.
        ReplyRow{
            .name = "CodexPlusWithNullExtras",
            .profile = "codex",
            .body = R"({"user_id":"user-X","account_id":"user-X","email":"x","plan_type":"plus",)"
                    R"("rate_limit":{"allowed":true,"limit_reached":false,)"
                    R"("primary_window":{"used_percent":46,"limit_window_seconds":18000,)"
                    R"("reset_after_seconds":7800,"reset_at":1797421200},)"
                    R"("secondary_window":{"used_percent":15,"limit_window_seconds":604800,)"
                    R"("reset_after_seconds":273600,"reset_at":1797687000}},)"
                    R"("code_review_rate_limit":null,"additional_rate_limits":null,)"
                    R"("credits":{"has_credits":false,"unlimited":false,)"
                    R"("overage_limit_reached":false,"balance":"0",)"
                    R"("approx_local_messages":[0,0],"approx_cloud_messages":[0,0]},)"
                    R"("spend_control":{"reached":false,"individual_limit":null},)"
                    R"("rate_limit_reached_type":null,"promo":null,"referral_beacon":null})",
            .phoneShows = "Verified. 5-hour limit: 46% used, resets in 2h 10m. Weekly limit: 15% "
                          "used, resets in 3d 4h (Sat 13:30)."},
        ReplyRow{
            .name = "CodexPerModelAndCodeReviewWindowsAndCredits",
            .profile = "codex",
            .body = R"({"plan_type":"pro","rate_limit":{"allowed":true,"limit_reached":false,)"
                    R"("primary_window":{"used_percent":4,"limit_window_seconds":604800,)"
                    R"("reset_after_seconds":273600,"reset_at":1797687000},)"
                    R"("secondary_window":null},)"
                    R"("code_review_rate_limit":{"allowed":false,"limit_reached":true,)"
                    R"("primary_window":{"used_percent":100,"limit_window_seconds":604800,)"
                    R"("reset_after_seconds":273600,"reset_at":1797687000},)"
                    R"("secondary_window":null},)"
                    R"("additional_rate_limits":[{"limit_name":"GPT-5.3-Codex-Spark",)"
                    R"("metered_feature":"codex_bengalfox","rate_limit":{"allowed":true,)"
                    R"("limit_reached":false,"primary_window":{"used_percent":0,)"
                    R"("limit_window_seconds":18000,"reset_after_seconds":7800,)"
                    R"("reset_at":1797421200},"secondary_window":{"used_percent":85,)"
                    R"("limit_window_seconds":604800,"reset_after_seconds":273600,)"
                    R"("reset_at":1797687000}}}],)"
                    R"("credits":{"has_credits":true,"unlimited":false,)"
                    R"("balance":"1348.7450000000","approx_local_messages":[1,2],)"
                    R"("approx_cloud_messages":[0,1]}})",
            .phoneShows = "Verified. Code review weekly limit: 100% used, resets in 3d 4h (Sat "
                          "13:30). GPT-5.3-Codex-Spark weekly limit: 85% used, resets in 3d 4h "
                          "(Sat 13:30). Weekly limit: 4% used, resets in 3d 4h (Sat 13:30). "
                          "GPT-5.3-Codex-Spark 5-hour limit: 0% used, resets in 2h 10m. "
                          "Credits: 1349 left."},
        ReplyRow{.name = "CodexCloudflare403Page",
                 .profile = "codex",
                 .status = 403,
                 .body = "<!DOCTYPE html><html><title>Just a moment...</title></html>",
                 .error = QuotaError::permissionDenied},
        // OpenRouter /api/v1/key: limit and limit_remaining are null for a key without a cap
        // (openrouter.ai/docs/api-reference/limits).
        ReplyRow{.name = "OpenRouterCappedKey",
                 .profile = "openrouter",
                 .body = R"({"data":{"label":"sk-or-v1-0e6...","limit":10,"limit_remaining":7.5,)"
                         R"("limit_reset":"monthly","include_byok_in_limit":false,"usage":2.5,)"
                         R"("usage_daily":0.5,"usage_weekly":1.5,"usage_monthly":2.5,)"
                         R"("byok_usage":0,"is_free_tier":false,"is_provisioning_key":false,)"
                         R"("rate_limit":{"requests":-1,"interval":"10s"}}})",
                 .phoneShows = "Verified. Key credit: 25% used (2.50 / 10.00 USD, 7.50 USD left), "
                               "resets Fri 1 Jan, 00:00. Spent in total: 2.50 USD."},
        ReplyRow{
            .name = "OpenRouterKeyWithoutCap",
            .profile = "openrouter",
            .body = R"({"data":{"label":"sk-or-v1-0e6...","limit":null,"limit_remaining":null,)"
                    R"("limit_reset":null,"usage":12.34,"is_free_tier":false}})",
            .phoneShows = "Verified. Spent in total: 12.34 USD."},
        ReplyRow{.name = "OpenRouterUncappedKeySpentThreeTwenty",
                 .profile = "openrouter",
                 .body = R"({"data":{"label":"sk-or-v1-abc...xyz","limit":null,)"
                         R"("limit_remaining":null,"limit_reset":null,)"
                         R"("include_byok_in_limit":false,"usage":3.2,"usage_daily":0.4,)"
                         R"("usage_weekly":1.1,"usage_monthly":3.2,"byok_usage":0,)"
                         R"("is_free_tier":false,"is_management_key":false,)"
                         R"("is_provisioning_key":false,"creator_user_id":"user_X",)"
                         R"("expires_at":null}})",
                 .phoneShows = "Verified. Spent in total: 3.20 USD."},
        ReplyRow{.name = "OpenRouter401",
                 .profile = "openrouter",
                 .status = 401,
                 .body = R"({"error":{"message":"User not found.","code":401}})",
                 .error = QuotaError::authExpired},
        ReplyRow{.name = "OpenRouterAccountCredits",
                 .profile = "openrouter-credits",
                 .body = R"({"data":{"total_credits":50,"total_usage":12.5}})",
                 .phoneShows = "Verified. Account credits: 25% used (12.50 / 50.00 USD, 37.50 "
                               "USD left)."},
        ReplyRow{.name = "OpenRouterCreditsWithAnOrdinaryKey",
                 .profile = "openrouter-credits",
                 .status = 403,
                 .body = R"({"error":{"message":"Only management keys can perform this )"
                         R"(operation","code":403}})",
                 .error = QuotaError::permissionDenied},
        // Z.ai and its mainland twin: epoch-millisecond resets, token windows as percentages,
        // tool calls under TIME_LIMIT (prime-radiant-inc/agentic-usage-meter#3,
        // robinebers/openusage#242), errors as HTTP 200 with success false
        // (caidaoli/ccLoad#117 and the services notes).
        ReplyRow{.name = "ZaiCodingPlan",
                 .profile = "zai-coding-plan",
                 .body = zaiReply,
                 .phoneShows = zaiShows},
        ReplyRow{.name = "BigModelCodingPlan",
                 .profile = "bigmodel-coding-plan",
                 .body = zaiReply,
                 .phoneShows = zaiShows},
        // Z.ai on the newer plans: both windows as CREDIT_LIMIT rows with counts, the amount
        // used past the allowance (robinebers/openusage#1104); rows without a reset time, the
        // 5-hour one not yet started (Yachiyo-5i/xLyra#55).
        ReplyRow{.name = "ZaiCreditLimitRows",
                 .profile = "zai-coding-plan",
                 .body = R"({"code":200,"msg":"Operation successful","data":{"limits":[)"
                         R"({"type":"CREDIT_LIMIT","unit":3,"number":5,"usage":2000,)"
                         R"("currentValue":2005,"remaining":0,"percentage":100,)"
                         R"("nextResetTime":1797421200000},{"type":"CREDIT_LIMIT","unit":6,)"
                         R"("number":1,"usage":10000,"currentValue":2005,"remaining":7994,)"
                         R"("percentage":20,"nextResetTime":1797687000000}],"level":"lite"},)"
                         R"("success":true})",
                 .phoneShows = "Verified. 5-hour limit: 100% used, resets in 2h 10m. Weekly "
                               "limit: 20% used, resets in 3d 4h (Sat 13:30)."},
        ReplyRow{.name = "ZaiRowsWithoutResets",
                 .profile = "bigmodel-coding-plan",
                 .body = R"({"code":200,"msg":"操作成功","data":{"level":"pro","limits":[)"
                         R"({"type":"TOKENS_LIMIT","unit":3,"number":5,"percentage":0},)"
                         R"({"type":"TOKENS_LIMIT","unit":6,"number":1,"percentage":100,)"
                         R"("nextResetTime":1797687000000},{"type":"TIME_LIMIT","unit":5,)"
                         R"("number":1,"usage":1000,"currentValue":7,"remaining":993,)"
                         R"("percentage":1}]},"success":true})",
                 .phoneShows = "Verified. Weekly limit: 100% used, resets in 3d 4h (Sat 13:30). "
                               "Monthly tool calls: 1% used (7 / 1000 calls). 5-hour limit: 0% "
                               "used."},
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
            .phoneShows = "Verified. Monthly limit: 3% used, resets Sat 26 Dec, 09:30. 5-hour "
                          "limit: 0% used, resets in 2h 10m."},
        // The wrapped reply, camel-case, no fractions (MoonshotAI/kimi-code#3908), and
        // limit_7d at 0 while "usage" has the week used up (MoonshotAI/kimi-code#3951).
        ReplyRow{.name = "KimiWrappedReply",
                 .profile = "kimi-code",
                 .body = R"({"code":0,"data":{"kind":"ok","quota":{"extraUsage":null,"usages":{)"
                         R"("limit5h":{"resetAt":"2026-12-16T11:40:00Z","usedRatio":0},)"
                         R"("limit7d":{"resetAt":"2026-12-19T13:30:00Z","usedRatio":0}}}}})",
                 .phoneShows = "Verified. 5-hour limit: 0% used, resets in 2h 10m. Weekly limit: "
                               "0% used, resets in 3d 4h (Sat 13:30)."},
        ReplyRow{.name = "KimiUsageWinsOverLimit7d",
                 .profile = "kimi-code",
                 .body = R"({"usage":{"limit":"100","used":"100",)"
                         R"("resetTime":"2026-12-19T13:30:00.465054Z"},)"
                         R"("limits":[{"window":{"duration":300,"timeUnit":"TIME_UNIT_MINUTE"},)"
                         R"("detail":{"limit":"100","remaining":"100",)"
                         R"("resetTime":"2026-12-16T11:40:00.465054Z"}}],)"
                         R"("usages":{"limit_7d":{"used_ratio":0,)"
                         R"("reset_time":"2026-12-19T13:30:00Z"}}})",
                 .phoneShows = "Verified. Weekly limit: 100% used, resets in 3d 4h (Sat 13:30). "
                               "5-hour limit: 0% used, resets in 2h 10m."},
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
        // A boosted weekly window, whose remaining percentage is a share of the boosted
        // allowance, and a row whose windows do not exist (status 3) on the mainland host
        // (openclaw/openclaw#81156, farion1231/cc-switch#3961, can1357/oh-my-pi#6650); a general
        // row without a weekly window (junhoyeo/tokscale#728); status 2, a used-up window, as
        // described without a published reply (Ychris12138/dsh-usage-stats#16).
        ReplyRow{.name = "MiniMaxMainlandBoostedWeekly",
                 .profile = "minimax-token-plan-cn",
                 .body = miniMaxBoosted,
                 .phoneShows = "Verified. 5-hour limit: 15% used, resets in 2h 10m. Weekly "
                               "limit: 3% used, resets in 3d 4h (Sat 13:30)."},
        ReplyRow{.name = "MiniMaxBoostedWeekly",
                 .profile = "minimax-token-plan",
                 .body = miniMaxBoosted,
                 .phoneShows = "Verified. 5-hour limit: 15% used, resets in 2h 10m. Weekly "
                               "limit: 3% used, resets in 3d 4h (Sat 13:30)."},
        ReplyRow{.name = "MiniMaxWithoutAWeeklyWindow",
                 .profile = "minimax-token-plan",
                 .body = R"({"model_remains":[{"model_name":"general","end_time":1797421200000,)"
                         R"("current_interval_total_count":0,"current_interval_usage_count":0,)"
                         R"("current_interval_remaining_percent":92,"current_interval_status":1,)"
                         R"("weekly_end_time":1797687000000,"current_weekly_total_count":0,)"
                         R"("current_weekly_usage_count":0,"current_weekly_remaining_percent":100,)"
                         R"("current_weekly_status":3}],"base_resp":{"status_code":0}})",
                 .phoneShows = "Verified. 5-hour limit: 8% used, resets in 2h 10m."},
        ReplyRow{.name = "MiniMaxUsedUpWindow",
                 .profile = "minimax-token-plan",
                 .body = R"({"model_remains":[{"model_name":"general","end_time":1797421200000,)"
                         R"("current_interval_remaining_percent":4,"current_interval_status":2,)"
                         R"("weekly_end_time":1797687000000,"current_weekly_remaining_percent":60,)"
                         R"("current_weekly_status":1}],"base_resp":{"status_code":0}})",
                 .phoneShows = "Verified. 5-hour limit: 100% used, resets in 2h 10m. Weekly limit: "
                               "40% used, resets in 3d 4h (Sat 13:30)."},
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
                 .phoneShows = "Verified. Balance: 110.00 USD left."},
        ReplyRow{.name = "MoonshotBalance",
                 .profile = "moonshot-balance",
                 .body = R"({"code":0,"data":{"available_balance":49.58,"voucher_balance":46.58,)"
                         R"("cash_balance":3.0},"scode":"0x0","status":true})",
                 .phoneShows = "Verified. Available balance: 49.58 USD left. Cash balance: 3.00 "
                               "USD left. Voucher balance: 46.58 USD left."},
        // An empty DeepSeek balance: is_available false, calls refused (the documented shape;
        // no reply of an empty account has been published, so whether it keeps a zero row is
        // not known and both are read). A Moonshot debt: cash below 0 and no vouchers leave an
        // available balance of 0 (platform.moonshot.cn/docs/api/balance).
        ReplyRow{.name = "DeepSeekEmptyBalance",
                 .profile = "deepseek-balance",
                 .body = R"({"is_available":false,"balance_infos":[{"currency":"CNY",)"
                         R"("total_balance":"0.00","granted_balance":"0.00",)"
                         R"("topped_up_balance":"0.00"}]})",
                 .phoneShows = "Verified. Balance: 0.00 CNY left; calls are refused until it is "
                               "topped up."},
        ReplyRow{.name = "DeepSeekRefusedWithoutABalanceRow",
                 .profile = "deepseek-balance",
                 .body = R"({"is_available":false,"balance_infos":[]})",
                 .phoneShows = "Verified. Balance: 0.00 CNY left; calls are refused until it is "
                               "topped up."},
        ReplyRow{.name = "DeepSeekSmallBalanceStillWorks",
                 .profile = "deepseek-balance",
                 .body = R"({"is_available":true,"balance_infos":[{"currency":"USD",)"
                         R"("total_balance":"0.40","granted_balance":"0.00",)"
                         R"("topped_up_balance":"0.40"}]})",
                 .phoneShows = "Verified. Balance: 0.40 USD left."},
        ReplyRow{.name = "MoonshotDebtWithoutVouchers",
                 .profile = "moonshot-balance",
                 .body = R"({"code":0,"data":{"available_balance":0,"voucher_balance":0,)"
                         R"("cash_balance":-3.45678},"scode":"0x0","status":true})",
                 .phoneShows = "Verified. Available balance: 0.00 USD left; calls are refused "
                               "until it is topped up. Cash balance: 3.46 USD owed. Voucher "
                               "balance: 0.00 USD left."},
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
    // Pairs a profile with the one User-Agent its request must carry. These cases are kept out of
    // the reply table because they look at what was sent, not at what was read. The rows below
    // fill the fields by position, so the order here matters.
    struct Row {
        std::string name;
        ProviderProfile profile;
        std::string userAgent;
    };
    // A copy of a shipped profile that is given its own User-Agent, to show that a name set in a
    // profile is kept and not replaced by the client's general one.
    ProviderProfile ownAgent = profileNamed("openrouter");
    // The assignment replaces all headers of the copied profile, which is why Authorization is
    // written out again. The name is in lower case on purpose: HTTP header names are compared
    // without regard to case, so the client has to recognize "user-agent" as already set and must
    // not add a second "User-Agent" of its own beside it.
    ownAgent.request.headers = {
        {{"user-agent", "MeterBot/2"}, {"Authorization", "{{credential}}"}}};
    // Covers both sources of the name. Claude and the altered profile bring their own, while codex
    // and zai-coding-plan are expected to go out under the client's general name. Being built in
    // therefore makes no difference by itself: of the two built-in profiles, only Claude's differs
    // from the general name.
    const std::vector<Row> rows = {
        {"claude", ProviderProfile::claudeCode(), "claude-code/2.1.69"},
        {"codex", ProviderProfile::codex(), ServiceSettings::clientUserAgent()},
        {"shipped", profileNamed("zai-coding-plan"), ServiceSettings::clientUserAgent()},
        {"own", ownAgent, "MeterBot/2"},
    };
    // Two rows compare with whatever clientUserAgent() returns and would still pass if it returned
    // something quite different. This ties the value to the product name; only the prefix is
    // checked, so what follows the slash may change without touching the test.
    EXPECT_TRUE(ServiceSettings::clientUserAgent().starts_with("Tandrel/"));
    // The profiles are checked in one test, with the row's name in each message to tell them
    // apart. A failed EXPECT lets the remaining rows run, while the ASSERT on the number of
    // requests ends the whole test.
    for (const Row& row : rows) {
        // A new session for each row keeps the recorded requests apart, so the first one always
        // belongs to this row. The reply is an empty 500 because only the request matters here,
        // and the outcome is discarded for the same reason.
        auto session = std::make_shared<RecordingSession>(HTTPResponse{500, ""});
        (void)UsageClient(session).fetch(row.profile, "key", now);
        const std::vector<HTTPRequest> requests = session->requests();
        // Guards the access to requests[0] below. It also states that a fetch answered with 500
        // sends exactly one request and doesn't try again by itself.
        ASSERT_EQ(requests.size(), 1u) << row.name;
        // All matching headers are gathered instead of looking up just one, because a duplicate is
        // one of the mistakes to be caught. If the client added its own name beside "user-agent:
        // MeterBot/2", a lookup of either spelling could still look right, but this list would
        // hold two entries.
        std::vector<std::string> agents;
        // Looks for the two spellings that occur in this test, the usual one and the lower-case
        // one of the altered profile. A profile that used a third spelling would need it added
        // here, or its header would go unnoticed and the list would stay empty.
        for (const auto& [name, value] : requests[0].headers)
            if (name == "User-Agent" || name == "user-agent")
                agents.push_back(value);
        // Comparing with a list of one checks three things together: the header is there, it is
        // there once, and it has the expected value. A missing header gives an empty list and
        // fails as well.
        EXPECT_EQ(agents, std::vector<std::string>{row.userAgent}) << row.name;
    }
}

// Against a real loopback server that refuses every other client, as the service does.
TEST(ServiceRequests, ClaudeUsageIsReadWhereOtherClientsGet429) {
    // Declared before the session, so it is destroyed after it, and the server is still there for
    // as long as the session that talks to it exists.
    tandrel::test::LoopbackHTTPServer server;
    // Installed before the first fetch, since the reply to both requests of this test depends on
    // it. The answer is chosen from the User-Agent alone; the token and the path are not looked
    // at, so nothing else can account for a difference between the two fetches.
    server.setHandler([](const tandrel::test::RecordedRequest& request) {
        // A request without the header counts as one with an empty name and is refused like any
        // other client. Only the prefix is compared: "claude-code/2.1.69" passes, and so would
        // another version after the slash, which leaves the exact value to the test above.
        if (!request.header("User-Agent").value_or("").starts_with("claude-code/"))
            return tandrel::test::ScriptedReply::json(429, claudeError429);
        // The smallest reply this test needs: a single window with a utilization and no reset
        // time. Its 12 is the number looked for in the payload afterwards.
        return tandrel::test::ScriptedReply::json(200, R"({"five_hour":{"utilization":12}})");
    });
    // The curl session sends a real request, so this test also covers what the recording session
    // cannot: that the header set in the profile really arrives at a server. Both fetches below
    // share it.
    const auto session = std::make_shared<CurlHTTPSession>();
    const std::string base = server.baseURL();
    // The profile is made from text built around the server's own base URL, so that the request
    // goes to the loopback server and not to the real service. It passes through decode, which
    // means that the User-Agent must survive decoding too, or the first fetch would get the 429.
    const auto profile = ProviderProfile::decode(claudeCodeProfileText(base));
    // Has to be fatal, because the profile is dereferenced for the fetch and again for the copy
    // below.
    ASSERT_TRUE(profile.ok());

    // The first of two fetches, with the profile left as it was decoded. It shows that the server
    // does answer a client it accepts; without that, the refusal at the end could have any other
    // cause.
    const UsageClient::Outcome outcome = UsageClient(session).fetch(*profile, "token", now);

    // On failure this prints the error by name, so a rateLimited here points at once to the
    // User-Agent. It is fatal because the payload is read on the next line.
    ASSERT_TRUE(outcome.ok()) << wireString(outcome.error());
    // at() is used so that an empty list of quotas throws, which GoogleTest reports as a failure,
    // where operator[] would be undefined behaviour. The 12 is the utilization sent by the
    // handler, so this shows that the body was really read and not just that the status was
    // accepted.
    EXPECT_EQ(outcome->quotas.at(0).used, 12);
    // The decoded profile is const and is left untouched; the change is made to a copy that still
    // has the same address and everything else in common with it.
    ProviderProfile anonymous = *profile;
    // Without a name in the profile, the request goes out under the client's general one, which
    // begins with "Tandrel/" and so fails the handler's check. The arrow relies on the decoded
    // profile having headers at all. The key must be spelled as in the profile: if erase found
    // nothing, the name would stay and the server would answer 200.
    anonymous.request.headers->erase("User-Agent");
    // Same server, same session and same token as before, with only the header gone, so the
    // refusal can come from nothing else. The 429 has to arrive as rateLimited, the same error
    // that the table expects for this body from a prepared reply.
    EXPECT_EQ(UsageClient(session).fetch(anonymous, "token", now).error(), QuotaError::rateLimited);
}

} // namespace
} // namespace quotrix::test
