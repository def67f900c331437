// The provider profiles the app ships, evaluated on recorded replies of their providers.
#include "app/flow/Startup.h"
#include "kit/JSONValue.h"
#include "kit/ProfileExecutor.h"
#include "kit/ProviderProfile.h"
#include "kit/QuotaPayload.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <map>

namespace tandrel {
namespace {

const std::string profilesDir = TANDREL_SOURCE_DIR "/resources/profiles/";
const std::string fixturesDir = TANDREL_SOURCE_DIR "/tests/support/replies/";

quotrix::ProviderProfile shipped(const std::string& file) {
    auto decoded = quotrix::ProviderProfile::decode(test::readFile(profilesDir + file));
    EXPECT_TRUE(decoded.ok()) << file;
    return decoded.ok() ? decoded.value() : quotrix::ProviderProfile{};
}

std::optional<quotrix::Timestamp> at(const char* text) {
    return quotrix::ContractTime::parseStrict(text);
}

struct Expected {
    std::string id;
    double used;
    double limit;
    std::string unit;
    std::optional<quotrix::Timestamp> resetsAt;
    std::optional<double> balance = std::nullopt;
};

// The recorded replies and where their shapes come from: tests/support/replies/SOURCES.md.
TEST(ShippedProfiles, EachProfileReadsItsProvidersReply) {
    struct Case {
        std::string profile;
        std::string reply;
        std::string url;
        std::string method = "GET";
        std::optional<std::string> body = std::nullopt; // as sent
        std::map<std::string, std::string> headers;     // with the credential "KEY"
        std::vector<Expected> quotas;
    };
    using quotrix::timestampFromSecondsSince1970;
    const std::vector<Case> cases{
        {.profile = "openrouter.json",
         .reply = "openrouter.reply.json",
         .url = "https://openrouter.ai/api/v1/key",
         .headers = {{"Authorization", "Bearer KEY"}},
         .quotas = {{"key_credit", 25.5, 100, "USD", std::nullopt},
                    {"spent", 25.5, 0, "USD", std::nullopt}}},
        // A key without a credit limit has no credit to show, only what it has spent.
        {.profile = "openrouter.json",
         .reply = "openrouter-uncapped.reply.json",
         .url = "https://openrouter.ai/api/v1/key",
         .headers = {{"Authorization", "Bearer KEY"}},
         .quotas = {{"spent", 3.2, 0, "USD", std::nullopt}}},
        {.profile = "openrouter-credits.json",
         .reply = "openrouter-credits.reply.json",
         .url = "https://openrouter.ai/api/v1/credits",
         .headers = {{"Authorization", "Bearer KEY"}},
         .quotas = {{"account_credits", 25.75, 100.5, "USD", std::nullopt}}},
        {.profile = "zai-coding-plan.json",
         .reply = "zai-coding-plan.reply.json",
         .url = "https://api.z.ai/api/monitor/usage/quota/limit",
         .headers = {{"Authorization", "KEY"}, {"Accept", "application/json"}},
         .quotas = {{"five_hour", 15, 100, "", std::nullopt},
                    {"weekly", 42, 100, "", timestampFromSecondsSince1970(1'800'500'000)},
                    {"monthly_tools", 35, 1000, "calls",
                     timestampFromSecondsSince1970(1'801'000'000)}}},
        // Newer plans count both windows in credits and may run past the allowance.
        {.profile = "bigmodel-coding-plan.json",
         .reply = "zai-coding-plan-credits.reply.json",
         .url = "https://open.bigmodel.cn/api/monitor/usage/quota/limit",
         .headers = {{"Authorization", "KEY"}, {"Accept", "application/json"}},
         .quotas = {{"five_hour", 2005, 2000, "", timestampFromSecondsSince1970(1'800'000'000)},
                    {"weekly", 2005, 10000, "", timestampFromSecondsSince1970(1'800'500'000)}}},
        // Percentages remaining of the "general" row; the other rows are other models.
        {.profile = "minimax-token-plan.json",
         .reply = "minimax-token-plan.reply.json",
         .url = "https://api.minimax.io/v1/token_plan/remains",
         .headers = {{"Authorization", "Bearer KEY"}, {"Accept", "application/json"}},
         .quotas = {{"five_hour", 36, 100, "", timestampFromSecondsSince1970(1'790'018'000)},
                    {"weekly", 19, 100, "", timestampFromSecondsSince1970(1'790'304'800)}}},
        // The mainland host; a boosted weekly window still reads as its share used, and the
        // video row's weekly window does not exist.
        {.profile = "minimax-token-plan-cn.json",
         .reply = "minimax-token-plan-cn.reply.json",
         .url = "https://api.minimaxi.com/v1/token_plan/remains",
         .headers = {{"Authorization", "Bearer KEY"}, {"Accept", "application/json"}},
         .quotas = {{"five_hour", 15, 100, "", timestampFromSecondsSince1970(1'790'018'000)},
                    {"weekly", 3, 100, "", timestampFromSecondsSince1970(1'790'304'800)}}},
        // A balance has no limit; only the currencies the account holds are shown.
        {.profile = "deepseek-balance.json",
         .reply = "deepseek-balance.reply.json",
         .url = "https://api.deepseek.com/user/balance",
         .headers = {{"Authorization", "Bearer KEY"}, {"Accept", "application/json"}},
         .quotas = {{"balance_cny", 42.8, 0, "CNY", std::nullopt, 42.8}}},
        {.profile = "moonshot-balance.json",
         .reply = "moonshot-balance.reply.json",
         .url = "https://api.moonshot.ai/v1/users/me/balance",
         .headers = {{"Authorization", "Bearer KEY"}, {"Accept", "application/json"}},
         .quotas = {{"balance", 18.42, 0, "USD", std::nullopt, 18.42},
                    {"cash_balance", 18.42, 0, "USD", std::nullopt, 18.42},
                    {"voucher_balance", 0, 0, "USD", std::nullopt, 0}}},
        {.profile = "kimi-code.json",
         .reply = "kimi-code.reply.json",
         .url = "https://api.kimi.com/coding/v1/usages",
         .headers = {{"Authorization", "Bearer KEY"}, {"Accept", "application/json"}},
         .quotas = {{"five_hour", 100, 100, "",
                     timestampFromSecondsSince1970(1'771'660'898.979529)},
                    {"weekly", 26, 100, "",
                     timestampFromSecondsSince1970(1'771'992'098.123456789)}}},
        // The reference for profile writers: a POST whose body goes out as written.
        {.profile = "example.json",
         .reply = "example.reply.json",
         .url = "https://api.example.com/v1/usage?since={{iso8601:month_start}}",
         .method = "POST",
         .body = R"({"scope":"account","group_by":"day"})",
         .headers = {{"Authorization", "Bearer KEY"},
                     {"Content-Type", "application/json"},
                     {"Accept", "application/json"}},
         .quotas = {{"monthly", 12.5, 50, "USD", at("2026-09-01T00:00:00Z")},
                    {"daily_requests", 150, 1000, "requests",
                     timestampFromSecondsSince1970(1'790'003'600)},
                    {"weekly_large", 93, 100, "", at("2026-09-01T00:00:00Z")},
                    {"wallet", 7.63, 0, "EUR", std::nullopt, 7.63}}},
    };
    const quotrix::Timestamp now = timestampFromSecondsSince1970(1'790'000'000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const quotrix::ProviderProfile profile = shipped(c.profile);
        EXPECT_EQ(profile.request.url, c.url);
        EXPECT_EQ(profile.request.method, c.method);
        EXPECT_EQ(profile.request.body, c.body);
        EXPECT_EQ(profile.resolvedHeaders("KEY"), c.headers);
        EXPECT_FALSE(profile.isCollector());

        auto reply = quotrix::JSONValue::parse(test::readFile(fixturesDir + c.reply));
        ASSERT_TRUE(reply.ok());
        const quotrix::QuotaPayload payload =
            quotrix::ProfileExecutor::payload(profile, reply.value(), now);
        EXPECT_EQ(payload.provider.id, profile.id);
        ASSERT_EQ(payload.quotas.size(), c.quotas.size());
        for (std::size_t i = 0; i < c.quotas.size(); ++i) {
            const quotrix::Quota& quota = payload.quotas[i];
            EXPECT_EQ(quota.id, c.quotas[i].id);
            EXPECT_DOUBLE_EQ(quota.used, c.quotas[i].used) << quota.id;
            EXPECT_DOUBLE_EQ(quota.limit, c.quotas[i].limit) << quota.id;
            EXPECT_EQ(quota.unit, c.quotas[i].unit) << quota.id;
            EXPECT_EQ(quota.resetsAt, c.quotas[i].resetsAt) << quota.id;
            EXPECT_EQ(quota.balance, c.quotas[i].balance) << quota.id;
        }
    }
}

TEST(ShippedProfiles, TheAdminKeyIsAskedForOnlyWhereTheProviderNeedsOne) {
    using P = quotrix::CredentialGuidance::Privilege;
    EXPECT_EQ(shipped("openrouter.json").resolvedCredential().privilege, P::scoped);
    EXPECT_EQ(shipped("openrouter-credits.json").resolvedCredential().privilege, P::admin);
    EXPECT_EQ(shipped("zai-coding-plan.json").resolvedCredential().privilege, P::scoped);
    EXPECT_EQ(shipped("kimi-code.json").resolvedCredential().privilege, P::scoped);
}

TEST(ShippedProfiles, TheResourceFolderOffersEveryProviderByLabelAndNotTheExample) {
    EXPECT_EQ(shipped("example.json").id, "example"); // the reference decodes like the rest
    const auto profiles = Startup::loadResourceProfiles(TANDREL_SOURCE_DIR "/resources");
    std::vector<std::string> labels;
    for (const auto& profile : profiles) {
        labels.push_back(profile.label);
    }
    EXPECT_EQ(labels,
              (std::vector<std::string>{"DeepSeek balance", "Kimi Code", "MiniMax Token Plan",
                                        "MiniMax Token Plan (China)", "Moonshot balance",
                                        "OpenRouter", "OpenRouter account credits",
                                        "Z.ai GLM Coding Plan", "Zhipu GLM Coding Plan (China)"}));
}

// The user's own folder comes after the shipped one: its profile replaces the shipped one with
// the same id, and a file that does not decode is named with its error, not skipped in silence.
TEST(UserProfiles, ReplaceShippedOnesAndNameTheFilesThatDoNotDecode) {
    test::TemporaryDirectory folder;
    const auto own = folder.path() / "profiles";
    std::filesystem::create_directories(own);
    test::writeFile(own / "openrouter.json",
                    R"({"id": "openrouter", "label": "My OpenRouter", "request": {"url": )"
                    R"("https://openrouter.ai/api/v1/key"}, "quotas": []})");
    test::writeFile(own / "meter.json", R"({"id": "meter", "label": "Meter", "request": {"url": )"
                                        R"("https://meter.example/u"}, "quotas": []})");
    test::writeFile(own / "broken.json", R"({"id": "broken", "label": "Broken"})");
    test::writeFile(own / "codex.json", R"({"id": "codex", "label": "Not Codex", "request": )"
                                        R"({"url": "https://x.example"}, "quotas": []})");

    const Startup::LoadedProfiles loaded =
        Startup::loadProfiles(TANDREL_SOURCE_DIR "/resources", own);

    std::vector<std::string> labels;
    for (const auto& profile : loaded.profiles)
        labels.push_back(profile.label);
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "DeepSeek balance", "Kimi Code", "Meter", "MiniMax Token Plan",
                          "MiniMax Token Plan (China)", "Moonshot balance", "My OpenRouter",
                          "OpenRouter account credits", "Z.ai GLM Coding Plan",
                          "Zhipu GLM Coding Plan (China)"}));
    EXPECT_EQ(loaded.problems,
              (std::vector<Startup::ProfileProblem>{
                  {own / "broken.json",
                   "key not found at request: No value associated with key \"request\"."}}));
}

TEST(UserProfiles, LiveUnderTheDataHomeOrTheHomeFolder) {
    struct Row {
        const char* name;
        std::optional<std::string> dataHome;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"data home", "/data", "/data/tandrel/profiles"},
        {"unset", std::nullopt, "/home/ada/.local/share/tandrel/profiles"},
        {"relative data home is ignored", "data", "/home/ada/.local/share/tandrel/profiles"},
        {"empty data home", "", "/home/ada/.local/share/tandrel/profiles"},
    };
    for (const Row& row : rows) {
        const auto variable = [&](const char* name) -> const char* {
            return std::string_view(name) == "XDG_DATA_HOME" && row.dataHome ? row.dataHome->c_str()
                                                                             : nullptr;
        };
        EXPECT_EQ(Startup::userProfileFolder(variable, "/home/ada"), row.expected) << row.name;
    }
}

} // namespace
} // namespace tandrel
