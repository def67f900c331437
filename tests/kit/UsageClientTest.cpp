#include "kit/UsageClient.h"

#include "kit/ServiceSettings.h"
#include "tests/kit/NetworkFixtures.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <thread>

namespace quotrix {
namespace {

using namespace std::chrono_literals;
using tandrel::test::LoopbackHTTPServer;
using tandrel::test::ScriptedReply;
using Outcome = UsageClient::Outcome;

const Timestamp now = timestampFromSecondsSince1970(1'750'000'000);

std::string describe(const Outcome& outcome) {
    return outcome.ok() ? "success" : std::string(caseName(outcome.error()));
}

ProviderProfile profileFrom(const std::string& json) {
    Decoded<ProviderProfile> profile = ProviderProfile::decode(json);
    EXPECT_TRUE(profile.ok()) << json;
    return std::move(profile).value();
}

ProviderProfile claudeProfile(const std::string& base) {
    return profileFrom(claudeCodeProfileText(base));
}

// A profile reading $.used against a limit of 100, with the given request section.
ProviderProfile simpleProfile(const std::string& request, const std::string& extra = "") {
    return profileFrom(R"({"id":"simple","label":"Simple",)" + extra + R"("request":)" + request +
                       R"(,"quotas":[{"id":"q","label":"Q","used":"$.used","limit":100}]})");
}

std::vector<std::string> sortedNames(const tandrel::test::RecordedRequest& request) {
    std::vector<std::string> names = request.headerNames();
    std::sort(names.begin(), names.end());
    return names;
}

// A session object owned elsewhere, handed to a client without transferring ownership.
std::shared_ptr<HTTPSession> borrowed(HTTPSession& session) {
    return std::shared_ptr<HTTPSession>(std::shared_ptr<void>(), &session);
}

TEST(UsageClient, ClaudeCodeReplyBecomesAPayloadFetchedNow) {
    LoopbackHTTPServer server;
    server.enqueue(ScriptedReply::json(200, R"({"five_hour":{"utilization":12}})"));
    const UsageClient client;

    const Outcome outcome = client.fetch(claudeProfile(server.baseURL()), "token-1", now);

    ASSERT_TRUE(outcome.ok()) << describe(outcome);
    ASSERT_EQ(outcome->quotas.size(), 1u);
    EXPECT_EQ(outcome->quotas[0].used, 12);
    EXPECT_EQ(outcome->quotas[0].limit, 100);
    EXPECT_EQ(outcome->fetchedAt, now);
    EXPECT_EQ(outcome->provider.id, "claude-code");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/oauth/usage");
    EXPECT_EQ(sortedNames(requests[0]),
              (std::vector<std::string>{"accept", "anthropic-beta", "authorization", "host",
                                        "user-agent"}));
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
    EXPECT_EQ(requests[0].header("User-Agent"), ServiceSettings::claudeCodeUserAgent());
    EXPECT_EQ(requests[0].header("accept"), "application/json");
}

TEST(UsageClient, RepliesMapToOutcomes) {
    struct Row {
        const char* name;
        ScriptedReply reply;
        std::optional<QuotaError> error; // no value: success
    };
    const Row rows[] = {
        {"usable", ScriptedReply::json(200, R"({"five_hour":{"utilization":3}})"), std::nullopt},
        {"empty object", ScriptedReply::json(200, "{}"), QuotaError::parseFailed},
        {"not JSON", ScriptedReply::json(200, "<html>"), QuotaError::parseFailed},
        {"not HTTP", ScriptedReply::raw("garbage"), QuotaError::parseFailed},
        {"201 usable", ScriptedReply::json(201, R"({"five_hour":{"utilization":3}})"),
         std::nullopt},
        {"401", ScriptedReply::json(401, "{}"), QuotaError::authExpired},
        {"403", ScriptedReply::json(403, "{}"), QuotaError::permissionDenied},
        {"429", ScriptedReply::json(429, "{}"), QuotaError::rateLimited},
        {"404", ScriptedReply::json(404, "{}"), QuotaError::network},
        {"500", ScriptedReply::json(500, R"({"five_hour":{"utilization":3}})"),
         QuotaError::network},
    };
    for (const Row& row : rows) {
        LoopbackHTTPServer server;
        server.enqueue(row.reply);
        const Outcome outcome = UsageClient().fetch(claudeProfile(server.baseURL()), "t", now);
        EXPECT_EQ(outcome.ok(), !row.error) << row.name;
        if (row.error && !outcome.ok()) {
            EXPECT_EQ(outcome.error(), *row.error) << row.name;
        }
        EXPECT_EQ(server.requests().size(), 1u) << row.name << ": one request, no retry";
    }
}

TEST(UsageClient, RedirectIsFollowedToTheFinalReply) {
    LoopbackHTTPServer server;
    server.enqueue(ScriptedReply::redirect(302, server.baseURL() + "/moved"));
    server.enqueue(ScriptedReply::json(200, R"({"five_hour":{"utilization":40}})"));
    const Outcome outcome = UsageClient().fetch(claudeProfile(server.baseURL()), "t", now);
    ASSERT_TRUE(outcome.ok()) << describe(outcome);
    EXPECT_EQ(outcome->quotas.at(0).used, 40);
    EXPECT_EQ(server.requests().at(1).target, "/moved");
}

TEST(UsageClient, RedirectToAPublicPlainHTTPAddressIsNotFollowed) {
    LoopbackHTTPServer server;
    server.enqueue(ScriptedReply::redirect(302, "http://203.0.113.5/collect"));
    const Outcome outcome = UsageClient().fetch(claudeProfile(server.baseURL()), "t", now);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), QuotaError::network);
}

// The usage request of this machine's token: a redirect to another host (127.0.0.2) ends as a
// network failure and the other host never sees the token; an oversized or endless reply
// ends as an unreadable one, in seconds.
TEST(UsageClient, RedirectsElsewhereAndOversizedRepliesNeverReachTheCaller) {
    struct Row {
        const char* name = "";
        std::function<ScriptedReply(const std::string& elsewhere)> reply = {};
        QuotaError error = QuotaError::network;
    };
    const Row rows[] = {
        {.name = "redirect to another host",
         .reply =
             [](const std::string& elsewhere) {
                 return ScriptedReply::redirect(302, elsewhere + "/steal");
             },
         .error = QuotaError::network},
        {.name = "5 MiB reply",
         .reply =
             [](const std::string&) {
                 return ScriptedReply::json(200, R"({"five_hour":{"utilization":40},"pad":")" +
                                                     std::string(5 << 20, 'p') + R"("})");
             },
         .error = QuotaError::parseFailed},
        {.name = "endless reply",
         .reply =
             [](const std::string&) { return ScriptedReply::endless(std::string(65536, '[')); },
         .error = QuotaError::parseFailed},
    };
    for (const Row& row : rows) {
        LoopbackHTTPServer server;
        LoopbackHTTPServer elsewhere("127.0.0.2");
        server.enqueue(row.reply(elsewhere.baseURL()));
        const Outcome outcome =
            UsageClient().fetch(claudeProfile(server.baseURL()), "sk-ant-oat01-TOKEN", now);
        ASSERT_FALSE(outcome.ok()) << row.name;
        EXPECT_EQ(outcome.error(), row.error) << row.name;
        EXPECT_TRUE(elsewhere.requests().empty()) << row.name;
    }
}

TEST(UsageClient, AddressesTheEndpointRuleRefusesAreNeverSent) {
    struct Row {
        const char* name;
        std::string url;
        bool sent;
    };
    const Row rows[] = {
        {"public plain http", "http://203.0.113.5/usage", false},
        {"not a URL", "not a url", false},
        {"other scheme", "ftp://192.168.1.20/usage", false},
        {"local network plain http", "http://192.168.1.20/usage", true},
        {"https anywhere", "https://203.0.113.5/usage", true},
    };
    for (const Row& row : rows) {
        auto session = std::make_shared<test::RecordingSession>();
        const Outcome outcome =
            UsageClient(session).fetch(simpleProfile(R"({"url":")" + row.url + R"("})"), "k", now);
        ASSERT_FALSE(outcome.ok()) << row.name;
        EXPECT_EQ(outcome.error(), QuotaError::network) << row.name;
        EXPECT_EQ(session->requests().size(), row.sent ? 1u : 0u) << row.name;
    }
}

TEST(UsageClient, CollectorEndpointReplacesTheProfileAddressAndIsCheckedToo) {
    const ProviderProfile collector = profileFrom(
        R"({"id":"collector","label":"Collector","request":{"url":"https://example.com/q"},"quotas":[]})");
    auto session = std::make_shared<test::RecordingSession>();
    const UsageClient client(session);
    const StoredCredential key = StoredCredential::fromKey("k");

    (void)client.fetch(collector, key, std::string("http://203.0.113.5/quota"), now);
    EXPECT_TRUE(session->requests().empty());
    (void)client.fetch(collector, key, std::string("http://printer.local/quota"), now);
    ASSERT_EQ(session->requests().size(), 1u);
    EXPECT_EQ(session->requests()[0].url, "http://printer.local/quota");
}

TEST(UsageClient, CollectorPayloadIsPassedOnAsReceived) {
    LoopbackHTTPServer server;
    const std::string body =
        R"({"schema_version":2,"provider":{"id":"p","label":"P"},"fetched_at":"2025-01-02T03:04:05Z",)"
        R"("ok":false,"error":"rate_limited","quotas":[{"id":"a","label":"A","used":1,"limit":10,"unit":"",)"
        R"("resets_at":null}]})";
    server.enqueue(ScriptedReply::json(200, body));
    server.enqueue(ScriptedReply::json(200, R"({"five_hour":{"utilization":3}})"));
    const ProviderProfile collector = profileFrom(
        R"({"id":"collector","label":"Collector","request":{"url":"https://example.com/q"},"quotas":[]})");
    const UsageClient client;
    const auto key = StoredCredential::fromKey("k");

    const Outcome outcome = client.fetch(collector, key, server.baseURL() + "/q", now);
    ASSERT_TRUE(outcome.ok()) << describe(outcome);
    EXPECT_EQ(*outcome, QuotaPayload::decode(body).value());
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->error, QuotaError::rateLimited);

    const Outcome invalid = client.fetch(collector, key, server.baseURL() + "/q", now);
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error(), QuotaError::parseFailed);
}

// The one header of the client's own: its name, which a profile may replace.
TEST(UsageClient, ProfileWithoutHeadersSendsOnlyTheClientsName) {
    LoopbackHTTPServer server;
    server.enqueue(ScriptedReply::json(200, R"({"used":5})"));
    const Outcome outcome =
        UsageClient().fetch(simpleProfile(R"({"url":")" + server.baseURL() + R"(/u"})"), "k", now);
    ASSERT_TRUE(outcome.ok()) << describe(outcome);
    EXPECT_EQ(server.requests().at(0).headerNames(),
              (std::vector<std::string>{"host", "user-agent"}));
    EXPECT_EQ(server.requests().at(0).header("user-agent"), ServiceSettings::clientUserAgent());
}

TEST(UsageClient, MethodAndBodyOfTheProfileAreSentAsWritten) {
    LoopbackHTTPServer server;
    server.enqueue(ScriptedReply::json(200, R"({"used":5})"));
    const ProviderProfile profile = simpleProfile(
        R"({"url":")" + server.baseURL() +
        R"(/graphql","method":"POST","body":"{\"query\":\"{{credential}} usage\"}","headers":{"X-Key":"{{credential}}"}})");
    ASSERT_TRUE(UsageClient().fetch(profile, "secret-1", now).ok());
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, R"({"query":"{{credential}} usage"})");
    EXPECT_EQ(sortedNames(request),
              (std::vector<std::string>{"content-length", "host", "user-agent", "x-key"}));
    EXPECT_EQ(request.header("X-Key"), "secret-1");
}

TEST(UsageClient, SecretThatIsAStoredCredentialDocumentIsReadAsOne) {
    LoopbackHTTPServer server;
    server.enqueue(ScriptedReply::json(200, R"({"used":5})"));
    const ProviderProfile profile = simpleProfile(
        R"({"url":")" + server.baseURL() +
        R"(/u","headers":{"Authorization":"Bearer {{credential}}","Accept":"application/json"}})");
    const std::string secret = R"({"value":"abc","header":"x-api-key"})";
    ASSERT_TRUE(UsageClient().fetch(profile, secret, now).ok());
    const auto request = server.requests().at(0);
    EXPECT_EQ(sortedNames(request),
              (std::vector<std::string>{"accept", "host", "user-agent", "x-api-key"}));
    EXPECT_EQ(request.header("x-api-key"), "abc");
}

TEST(UsageClient, TimePlaceholdersInTheAddressAreExpanded) {
    LoopbackHTTPServer server;
    server.enqueue(ScriptedReply::json(200, R"({"used":5})"));
    const ProviderProfile profile =
        simpleProfile(R"({"url":")" + server.baseURL() + R"(/u?to={{epoch:now}}"})");
    ASSERT_TRUE(UsageClient().fetch(profile, "k", now).ok());
    EXPECT_EQ(server.requests().at(0).target, "/u?to=1750000000");
}

TEST(UsageClient, TimeOutIsANetworkFailure) {
    LoopbackHTTPServer server;
    server.enqueue(ScriptedReply::silent());
    const Outcome outcome =
        UsageClient(nullptr, 0.3).fetch(claudeProfile(server.baseURL()), "t", now);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), QuotaError::network);
}

TEST(UsageClient, CancellingTheCallerEndsTheRequestAsANetworkFailure) {
    LoopbackHTTPServer server;
    server.enqueue(ScriptedReply::silent());
    std::stop_source cancel;
    std::chrono::steady_clock::time_point cancelledAt;
    const auto startedAt = std::chrono::steady_clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_until(startedAt + 200ms);
        cancelledAt = std::chrono::steady_clock::now();
        cancel.request_stop();
    });
    const Outcome outcome =
        UsageClient().fetch(claudeProfile(server.baseURL()), StoredCredential::fromKey("t"),
                            std::nullopt, now, {}, cancel.get_token());
    const auto returnedAt = std::chrono::steady_clock::now();
    canceller.join();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), QuotaError::network);
    // A time-out would give the same failure, only later.
    EXPECT_LT(returnedAt - startedAt,
              std::chrono::duration<double>(UsageClient::applicationTimeoutSeconds / 2));
    EXPECT_EQ(server.requests().size(), 1u);
    std::cout << "usage fetch cancel-to-return: "
              << std::chrono::duration<double, std::milli>(returnedAt - cancelledAt).count()
              << " ms\n";
}

TEST(UsageClient, DefaultClientUsesTheSharedSessionAndTheApplicationTimeOut) {
    const UsageClient client;
    EXPECT_EQ(client.session(), sharedHTTPSession());
    EXPECT_EQ(client.timeoutSeconds(), 15);
}

// OAuth: usage requests on a plain loopback server, token requests on a TLS loopback server.
class UsageClientOAuth : public ::testing::Test {
protected:
    test::TLSLoopback tokens;
    LoopbackHTTPServer usage;
    UsageClient client{borrowed(tokens.session)};
    ProviderProfile profile = claudeProfile(usage.baseURL());
    std::vector<StoredCredential> refreshedCredentials;

    StoredCredential credentialExpiringIn(Seconds fromNow) {
        return StoredCredential::fromOAuth(
            OAuthCredential{"old-access", "old-refresh", now + fromNow, "client-1",
                            tokens.server.baseURL() + "/v1/oauth/token"},
            "paired by QR code");
    }

    Outcome fetch(const StoredCredential& credential) {
        return client.fetch(
            profile, credential, std::nullopt, now,
            [&](const StoredCredential& renewed) { refreshedCredentials.push_back(renewed); });
    }

    std::vector<std::string> authorizations() const {
        std::vector<std::string> values;
        for (const auto& request : usage.requests())
            values.push_back(request.header("Authorization").value_or(""));
        return values;
    }
};

const std::string usable = R"({"five_hour":{"utilization":7}})";
const std::string renewal = R"({"access_token":"new-access","expires_in":3600})";

TEST_F(UsageClientOAuth, CredentialThirtyMinutesFromExpiryIsRefreshedFirst) {
    tokens.server.enqueue(ScriptedReply::json(200, renewal));
    usage.enqueue(ScriptedReply::json(200, usable));

    ASSERT_TRUE(fetch(credentialExpiringIn(30min)).ok());

    EXPECT_EQ(tokens.server.requests().size(), 1u);
    EXPECT_EQ(authorizations(), std::vector<std::string>{"Bearer new-access"});
    ASSERT_EQ(refreshedCredentials.size(), 1u);
    EXPECT_EQ(refreshedCredentials[0].value, "new-access");
    EXPECT_EQ(refreshedCredentials[0].oauth->accessToken, "new-access");
    EXPECT_EQ(refreshedCredentials[0].oauth->refreshToken, "old-refresh");
    EXPECT_EQ(refreshedCredentials[0].oauth->expiresAt, now + Seconds(3600));
    EXPECT_EQ(refreshedCredentials[0].sourceDescription, "paired by QR code");
}

TEST_F(UsageClientOAuth, CredentialFiftyMinutesFromExpiryIsNotRefreshed) {
    usage.enqueue(ScriptedReply::json(200, usable));
    ASSERT_TRUE(fetch(credentialExpiringIn(50min)).ok());
    EXPECT_TRUE(tokens.server.requests().empty());
    EXPECT_EQ(authorizations(), std::vector<std::string>{"Bearer old-access"});
    EXPECT_TRUE(refreshedCredentials.empty());
}

TEST_F(UsageClientOAuth, AuthExpiredIsAnsweredWithOneRefreshAndOneRetry) {
    usage.enqueue(ScriptedReply::json(401, "{}"));
    tokens.server.enqueue(ScriptedReply::json(200, renewal));
    usage.enqueue(ScriptedReply::json(200, usable));

    const Outcome outcome = fetch(credentialExpiringIn(50min));

    ASSERT_TRUE(outcome.ok()) << describe(outcome);
    EXPECT_EQ(tokens.server.requests().size(), 1u);
    EXPECT_EQ(authorizations(),
              (std::vector<std::string>{"Bearer old-access", "Bearer new-access"}));
    EXPECT_EQ(refreshedCredentials.size(), 1u);
}

TEST_F(UsageClientOAuth, SecondOutcomeIsReturnedAfterTheRetry) {
    usage.enqueue(ScriptedReply::json(401, "{}"));
    tokens.server.enqueue(ScriptedReply::json(200, renewal));
    usage.enqueue(ScriptedReply::json(403, "{}"));
    const Outcome outcome = fetch(credentialExpiringIn(50min));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), QuotaError::permissionDenied);
    EXPECT_EQ(usage.requests().size(), 2u);
}

TEST_F(UsageClientOAuth, CredentialWithoutExpiryIsStillRetriedAfterAuthExpired) {
    StoredCredential credential = credentialExpiringIn(0s);
    credential.oauth->expiresAt.reset();
    usage.enqueue(ScriptedReply::json(401, "{}"));
    tokens.server.enqueue(ScriptedReply::json(200, renewal));
    usage.enqueue(ScriptedReply::json(200, usable));
    ASSERT_TRUE(fetch(credential).ok());
    EXPECT_EQ(authorizations(),
              (std::vector<std::string>{"Bearer old-access", "Bearer new-access"}));
}

TEST_F(UsageClientOAuth, FailedRefreshAfterAuthExpiredReturnsTheFirstOutcome) {
    usage.enqueue(ScriptedReply::json(401, "{}"));
    tokens.server.enqueue(ScriptedReply::json(400, R"({"error":"invalid_grant"})"));
    const Outcome outcome = fetch(credentialExpiringIn(50min));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), QuotaError::authExpired);
    EXPECT_EQ(usage.requests().size(), 1u);
    EXPECT_TRUE(refreshedCredentials.empty());
}

TEST_F(UsageClientOAuth, NoSecondRefreshAfterARefreshAhead) {
    tokens.server.enqueue(ScriptedReply::json(200, renewal));
    usage.enqueue(ScriptedReply::json(401, "{}"));
    const Outcome outcome = fetch(credentialExpiringIn(10min));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), QuotaError::authExpired);
    EXPECT_EQ(tokens.server.requests().size(), 1u);
    EXPECT_EQ(usage.requests().size(), 1u);
}

TEST_F(UsageClientOAuth, FailedRefreshAheadSendsTheOldCredential) {
    tokens.server.enqueue(ScriptedReply::json(500, "busy"));
    usage.enqueue(ScriptedReply::json(200, usable));
    ASSERT_TRUE(fetch(credentialExpiringIn(-5min)).ok());
    EXPECT_EQ(authorizations(), std::vector<std::string>{"Bearer old-access"});
    EXPECT_TRUE(refreshedCredentials.empty());
}

TEST(UsageClient, PlainCredentialGetsNoRetryAfterAuthExpired) {
    LoopbackHTTPServer server;
    server.enqueue(ScriptedReply::json(401, "{}"));
    const Outcome outcome = UsageClient().fetch(claudeProfile(server.baseURL()), "t", now);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), QuotaError::authExpired);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(UsageClientProbe, StatusesAndBodiesMapToAcceptedRejectedOrUnknown) {
    struct Row {
        const char* name;
        ScriptedReply reply;
        std::optional<bool> expected;
    };
    const Row rows[] = {
        {"usable 200", ScriptedReply::json(200, R"({"used":5})"), true},
        {"unusable 200", ScriptedReply::json(200, R"({"other":1})"), false},
        {"200 not JSON", ScriptedReply::json(200, "<html>"), false},
        {"401", ScriptedReply::json(401, "{}"), false},
        {"403", ScriptedReply::json(403, "{}"), false},
        {"429", ScriptedReply::json(429, "{}"), true},
        {"500", ScriptedReply::json(500, "{}"), true},
        {"204", ScriptedReply::json(204, ""), true},
        {"not HTTP", ScriptedReply::raw("garbage"), std::nullopt},
    };
    for (const Row& row : rows) {
        LoopbackHTTPServer server;
        server.enqueue(row.reply);
        const ProviderProfile profile = simpleProfile(
            R"({"url":")" + server.baseURL() + R"(/usage","method":"POST","body":"x"})",
            R"("auth":{"mode":"login","session_probe_url":")" + server.baseURL() + R"(/probe"},)");
        EXPECT_EQ(UsageClient().probe(profile, StoredCredential::fromKey("k")), row.expected)
            << row.name;
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u) << row.name;
        EXPECT_EQ(requests[0].target, "/probe") << row.name;
        EXPECT_EQ(requests[0].method, "GET") << row.name;
        EXPECT_EQ(requests[0].body, "") << row.name;
    }
}

TEST(UsageClientProbe, CollectorBodiesAreNotRead) {
    LoopbackHTTPServer server;
    server.enqueue(ScriptedReply::json(200, "garbage"));
    const ProviderProfile collector =
        profileFrom(R"({"id":"collector","label":"C","request":{"url":")" + server.baseURL() +
                    R"(/q"},"quotas":[]})");
    EXPECT_EQ(UsageClient().probe(collector, StoredCredential::fromKey("k")), true);
}

TEST(UsageClientProbe, NoAnswerGivesNoValue) {
    auto refusing = std::make_shared<test::RecordingSession>();
    const UsageClient client(refusing);
    EXPECT_EQ(client.probe(simpleProfile(R"({"url":"http://203.0.113.5/u"})"),
                           StoredCredential::fromKey("k")),
              std::nullopt);
    EXPECT_TRUE(refusing->requests().empty());
    EXPECT_EQ(client.probe(simpleProfile(R"({"url":"https://example.com/u"})"),
                           StoredCredential::fromKey("k")),
              std::nullopt);
    EXPECT_EQ(refusing->requests().size(), 1u);
}

} // namespace
} // namespace quotrix
