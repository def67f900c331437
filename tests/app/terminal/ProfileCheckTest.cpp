#include "app/terminal/ProfileCheck.h"

#include "app/terminal/CommandLine.h"
#include "kit/ProviderProfile.h"
#include "tests/support/TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <utility>
#include <vector>

namespace tandrel {
namespace {

using tandrel::test::PrintTo;

const quotrix::Timestamp now = quotrix::timestampFromSecondsSince1970(1'800'000'000);

struct CommandRun {
    int status = -1;
    std::string out;
    std::string err;
};

CommandRun check(const std::string& profile,
                 const std::optional<std::string>& reply = std::nullopt) {
    test::TemporaryDirectory folder;
    const auto profileFile = folder.path() / "profile.json";
    test::writeFile(profileFile, profile);
    std::optional<std::string> replyFile;
    if (reply) {
        replyFile = (folder.path() / "reply.json").string();
        test::writeFile(*replyFile, *reply);
    }
    std::ostringstream out;
    std::ostringstream err;
    CommandRun run;
    run.status = ProfileCheck::run(profileFile.string(), replyFile, now, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

std::string withQuota(const std::string& quota) {
    return R"({"id":"acme","label":"Acme","request":{"url":"https://api.acme.test/usage"},)"
           R"("quotas":[)" +
           quota + "]}";
}

struct BrokenCase {
    std::string name;
    std::string profile;
    std::string printed; // after "<file>: "
};

class BrokenProfiles : public ::testing::TestWithParam<BrokenCase> {};

// The decoder's own error, where it was found, and exit status 2.
TEST_P(BrokenProfiles, PrintTheDecodingErrorAsTheDecoderStatesIt) {
    const BrokenCase& c = GetParam();
    const CommandRun run = check(c.profile);
    EXPECT_EQ(run.status, CommandLine::exitRejected);
    EXPECT_TRUE(run.out.ends_with("profile.json: " + c.printed + "\n")) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenProfiles,
    ::testing::Values(
        BrokenCase{"MissingLimit", withQuota(R"({"id":"a","label":"A","used":"$.u"})"),
                   "key not found at quotas[0].limit: No value associated with key \"limit\"."},
        BrokenCase{"BooleanValueRef",
                   withQuota(R"({"id":"a","label":"A","used":true,"limit":100})"),
                   "data corrupted at quotas[0].used: value must be a path, {sum: path}, a "
                   "number, a string, or null"},
        BrokenCase{"ResetFormatIsCaseSensitive",
                   withQuota(R"({"id":"a","label":"A","limit":1,"resets_at_format":"Epoch_ms"})"),
                   "data corrupted at quotas[0].resets_at_format: Cannot initialize ResetFormat "
                   "from invalid String value Epoch_ms"},
        BrokenCase{"LabelNotAString",
                   R"({"id":"x","label":5,"request":{"url":"https://a.test"},"quotas":[]})",
                   "type mismatch at label: Expected to decode String but found a number "
                   "instead."},
        BrokenCase{"NotJSON",
                   "{\"id\":", "data corrupted: The given data was not valid JSON (at byte 7)."}),
    tandrel::test::RowName());

struct ReplyCase {
    std::string name;
    std::string profile;
    std::string reply;
    int status;
    std::vector<std::string> printed;
};

class SavedReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(SavedReplies, AreJudgedByTheUsageClient) {
    const ReplyCase& c = GetParam();
    const CommandRun run = check(c.profile, c.reply);
    EXPECT_EQ(run.status, c.status) << run.out;
    for (const std::string& line : c.printed)
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n---\n" << run.out;
}

const std::string codexProfile = quotrix::codexProfileText("https://chatgpt.com");

INSTANTIATE_TEST_SUITE_P(
    Cases, SavedReplies,
    ::testing::Values(
        ReplyCase{
            .name = "CodexAccepted",
            .profile = codexProfile,
            .reply = R"({"rate_limit":{"primary_window":{"used_percent":42}}})",
            .status = CommandLine::exitSuccess,
            .printed =
                {"  request: GET https://chatgpt.com/backend-api/wham/usage (nothing was sent)",
                 R"("used":42)", "  usage client: success\n"}},
        ReplyCase{.name = "CodexEmptyReply",
                  .profile = codexProfile,
                  .reply = "{}",
                  .status = CommandLine::exitRejected,
                  // No window at all: nothing to show, and not the service's usage document.
                  .printed = {R"("quotas":[])", "  usage client: parse_failed\n"}},
        ReplyCase{.name = "NotJSON",
                  .profile = codexProfile,
                  .reply = "<html>",
                  .status = CommandLine::exitRejected,
                  .printed = {"  usage client: parse_failed\n"}},
        ReplyCase{
            .name = "ResetFromNowUsesTheGivenTime",
            .profile = withQuota(R"({"id":"w","label":"W","used":"$.u","limit":10,)"
                                 R"("resets_at":"$.r","resets_at_format":"seconds_from_now"})"),
            .reply = R"({"u":3,"r":3600})",
            .status = CommandLine::exitSuccess,
            .printed = {R"("resets_at":"2027-01-15T09:00:00Z")",
                        R"("fetched_at":"2027-01-15T08:00:00Z")"}},
        ReplyCase{
            .name = "TimePlaceholdersInTheAddress",
            .profile =
                R"({"id":"t","label":"T","request":{"url":"https://a.test/u?from={{epoch:day_start}}"},)"
                R"("quotas":[{"id":"q","label":"Q","used":1,"limit":2}]})",
            .reply = "{}",
            .status = CommandLine::exitSuccess,
            .printed = {"GET https://a.test/u?from=1799971200 (nothing was sent)"}},
        ReplyCase{
            .name = "PlainHTTPToAPublicHostIsRefused",
            .profile = R"({"id":"p","label":"P","request":{"url":"http://203.0.113.5/u"},)"
                       R"("quotas":[{"id":"q","label":"Q","used":1,"limit":2}]})",
            .reply = "{}",
            .status = CommandLine::exitRejected,
            .printed = {"usage client: network (the request address was refused before sending)"}},
        // Each quota of a list says what it read, named by its element.
        ReplyCase{.name = "ExpandedQuotasSayWhatTheyRead",
                  .profile = quotrix::claudeCodeProfileText("https://api.anthropic.com"),
                  .reply = R"({"five_hour":null,"limits":[{"kind":"weekly_scoped","percent":93,)"
                           R"("severity":"warning","scope":{"model":{"display_name":"Fable"}}},)"
                           R"({"kind":"weekly_scoped","percent":4,)"
                           R"("scope":{"model":{"display_name":"Sonnet 5"}}}]})",
                  .status = CommandLine::exitSuccess,
                  .printed = {"  seven_day_fable: Fable weekly limit: 93% used\n",
                              "  seven_day_sonnet_5: Sonnet 5 weekly limit: 4% used\n",
                              "usage client: success"}},
        ReplyCase{
            .name = "CollectorTakesAQuotaPayload",
            .profile =
                R"({"id":"collector","label":"C","request":{"url":"https://c.test/q"},"quotas":[]})",
            .reply = R"({"schema_version":2,"provider":{"id":"x","label":"X"},)"
                     R"("fetched_at":"2027-01-15T07:00:00Z","ok":true,"quotas":[{"id":"q",)"
                     R"("label":"Q","used":1,"limit":2,"unit":""}]})",
            .status = CommandLine::exitSuccess,
            .printed = {"collector: the endpoint answers", "usage client: success"}}),
    tandrel::test::RowName());

TEST(ProfileCheck, SummaryNamesTheSectionsWithDefaultsResolved) {
    const CommandRun run = check(quotrix::claudeCodeProfileText("https://api.anthropic.com"));
    EXPECT_EQ(run.status, CommandLine::exitSuccess);
    EXPECT_EQ(run.out,
              "Profile \"claude-code\": Claude Code\n"
              "  auth: credential, key privilege scoped\n"
              "  request: GET https://api.anthropic.com/api/oauth/usage\n"
              "    Authorization: Bearer {{credential}}\n"
              "    User-Agent: claude-code/2.1.69\n"
              "    accept: application/json\n"
              "    anthropic-beta: oauth-2025-04-20\n"
              "  quotas: 9\n"
              "    five_hour \"5-hour limit\", one per element of $.limits whose $.kind is "
              "session (at most 16, {member} taken from the element, paths read in it): used "
              "$.percent, limit 100, resets at $.resets_at (iso8601), the service's state "
              "$.severity, left out when not reported or when an earlier quota has its id\n"
              "    seven_day \"Weekly limit\", one per element of $.limits whose $.kind is "
              "weekly_all (at most 16, {member} taken from the element, paths read in it): used "
              "$.percent, limit 100, resets at $.resets_at (iso8601), the service's state "
              "$.severity, left out when not reported or when an earlier quota has its id\n"
              "    seven_day_{scope.model.display_name} \"{scope.model.display_name} weekly "
              "limit\", one per element of $.limits whose $.kind is weekly_scoped (at most 16, "
              "{member} taken from the element, paths read in it): used $.percent, limit 100, "
              "resets at $.resets_at (iso8601), the service's state $.severity, left out when "
              "not reported or when an earlier quota has its id\n"
              "    five_hour \"5-hour limit\": used $.five_hour.utilization, limit 100, resets at "
              "$.five_hour.resets_at (iso8601), left out when not reported or when an earlier "
              "quota has its id\n"
              "    seven_day \"Weekly limit\": used $.seven_day.utilization, limit 100, resets at "
              "$.seven_day.resets_at (iso8601), left out when not reported or when an earlier "
              "quota has its id\n"
              "    seven_day_opus \"Weekly Opus limit\": used $.seven_day_opus.utilization, limit "
              "100, resets at $.seven_day_opus.resets_at (iso8601), left out when not reported or "
              "when an earlier quota has its id\n"
              "    seven_day_sonnet \"Weekly Sonnet limit\": used $.seven_day_sonnet.utilization, "
              "limit 100, resets at $.seven_day_sonnet.resets_at (iso8601), left out when not "
              "reported or when an earlier quota has its id\n"
              "    extra_usage \"Extra usage\" in USD: used $.extra_usage.used_credits, limit "
              "$.extra_usage.monthly_limit, unit from $.extra_usage.currency, amounts in minor "
              "units of exponent $.extra_usage.decimal_places, left out when "
              "$.extra_usage.is_enabled is false, left out when not reported or when an earlier "
              "quota has its id\n"
              "    extra_usage \"Extra usage\" in USD: used $.extra_usage.used_credits, limit "
              "null, unit from $.extra_usage.currency, amounts in minor units of exponent "
              "$.extra_usage.decimal_places, left out when $.extra_usage.is_enabled is false, "
              "left out when not reported or when an earlier quota has its id\n"
              "  a reply with $.five_hour is the usage document, limits or not\n"
              "  brand: colour #8B93A3, mark \"?\"\n");
}

// A profile that passes ends with where to put it; one that does not, without.
TEST(ProfileCheck, APassingProfileIsToldWhereToGo) {
    const std::filesystem::path folder = "/home/ada/.local/share/tandrel/profiles";
    for (const auto& [profile, passes] :
         std::vector<std::pair<std::string, bool>>{{codexProfile, true}, {"{}", false}}) {
        tandrel::test::TemporaryDirectory files;
        tandrel::test::writeFile(files.path() / "p.json", profile);
        std::ostringstream out;
        std::ostringstream err;
        ProfileCheck::run((files.path() / "p.json").string(), std::nullopt, now, out, err, folder);
        EXPECT_EQ(out.str().find("To add it, copy it to " + (folder / "codex.json").string() +
                                 "; Tandrel reads that folder when it starts.\n") !=
                      std::string::npos,
                  passes)
            << out.str();
    }
}

TEST(ProfileCheck, UnreadableFilesExitWithNoInput) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(ProfileCheck::run("/nonexistent/profile.json", std::nullopt, now, out, err),
              CommandLine::exitNoInput);
    EXPECT_NE(err.str().find("cannot read /nonexistent/profile.json"), std::string::npos);
    EXPECT_EQ(check(codexProfile, std::nullopt).status, CommandLine::exitSuccess);
}

} // namespace
} // namespace tandrel

namespace tandrel {
namespace {

// Every profile the app ships decodes, and evaluates on its recorded reply to a payload the
// usage client accepts; the format example decodes too.
TEST(ShippedProfiles, DecodeAndAcceptTheirRecordedReplies) {
    const std::filesystem::path profiles =
        std::filesystem::path(TANDREL_SOURCE_DIR) / "resources" / "profiles";
    const std::filesystem::path fixtures =
        std::filesystem::path(TANDREL_SOURCE_DIR) / "tests" / "support" / "replies";
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(profiles)) {
        if (entry.path().extension() != ".json")
            continue;
        const std::string id = entry.path().stem().string();
        const std::filesystem::path reply = fixtures / (id + ".reply.json");
        std::ostringstream out;
        std::ostringstream err;
        const std::optional<std::string> replyFile =
            std::filesystem::exists(reply) ? std::optional<std::string>(reply.string())
                                           : std::nullopt;
        EXPECT_EQ(ProfileCheck::run(entry.path().string(), replyFile, now, out, err),
                  CommandLine::exitSuccess)
            << id << "\n"
            << out.str();
        EXPECT_EQ(out.str().rfind("Profile \"" + id + "\": ", 0), 0u) << out.str();
        if (id != "example") {
            ASSERT_TRUE(replyFile.has_value()) << id;
            EXPECT_NE(out.str().find("  usage client: success\n"), std::string::npos) << out.str();
            ++checked;
        }
    }
    EXPECT_GE(checked, 4);
}

} // namespace
} // namespace tandrel
