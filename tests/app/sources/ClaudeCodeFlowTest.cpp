// The second sign-in flow against scripted host services: for every way the flow can end, what
// the store holds, whether the backup file is there (with the original bytes, 0600), the error
// and the CC lines written.

#include "app/sources/ClaudeCodeSource.h"
#include "app/sources/ClaudeCodeTexts.h"
#include "kit/PairingPayload.h"
#include "tests/app/sources/SourceFakes.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Secrets.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tandrel::test {
namespace {

using tandrel::test::PrintTo;

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const std::string originalAccess = secret("sk-ant-oat01-ORIGINAL-access");
const std::string originalRefresh = secret("sk-ant-ort01-ORIGINAL-refresh");
const std::string newAccess = secret("sk-ant-oat01-SECOND-access");
const std::string newRefresh = secret("sk-ant-ort01-SECOND-refresh");
const std::vector<std::string> allTokens = {originalAccess, originalRefresh, newAccess, newRefresh};

std::string credentialJSON(const std::string& access, const std::string& refresh,
                           const std::string& expiresAt = "1800003600000") {
    std::string oauth = R"({"claudeAiOauth":{)";
    oauth += R"("accessToken":")" + access + R"(",)";
    if (!refresh.empty())
        oauth += R"("refreshToken":")" + refresh + R"(",)";
    oauth += R"("expiresAt":)" + expiresAt + R"(,"scopes":["user:inference"],)";
    oauth += R"("subscriptionType":"max"}})";
    return oauth;
}

// The original bytes carry odd spacing and a trailing line break: they must come back exactly.
const std::string originalBytes =
    secret("{ \"claudeAiOauth\" : {\"accessToken\":\"" + originalAccess + "\",\"refreshToken\":\"" +
           originalRefresh + "\",\"expiresAt\":1800000000000}, \"mcpOAuth\": {} }\n");
const std::string newBytes = secret(credentialJSON(newAccess, newRefresh));

const std::string signedIn = R"({"loggedIn": true, "authMethod": "claude.ai"})";
const std::string signedOut = R"({"loggedIn": false})";

const std::vector<std::string> progressTexts = {
    std::string(ClaudeCodeTexts::progressBackedUp),
    std::string(ClaudeCodeTexts::progressSignIn),
    std::string(ClaudeCodeTexts::progressReading),
    std::string(ClaudeCodeTexts::progressRestoring),
    std::string(ClaudeCodeTexts::progressChecking),
    std::string(ClaudeCodeTexts::progressBuilding),
    // What the phone will show, from the phone session's usage.
    "Verified. 5-hour limit: 12% used.",
};

std::string restoreFailureText(const std::string& backup) {
    return ClaudeCodeTexts::restoreFailed(
        "the Secret Service item \u201cClaude Code-credentials\u201d", backup);
}

const std::string incompleteText = ClaudeCodeTexts::signInEnded(false, 300, std::nullopt);

// Everything one collection runs against.
struct Scenario {
    test::TemporaryDirectory home;
    std::string backupPath = (home.path() / "claude-session-backup-TEST.json").string();
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
    std::shared_ptr<FakeClaude> claude = std::make_shared<FakeClaude>();
    std::shared_ptr<FakeLocator> locator = std::make_shared<FakeLocator>();
    FakeUsage usage;
    std::stop_source stop;
    std::vector<std::string> progress;
    bool backupExistedAtFirstProgress = false;

    Scenario() {
        keychain->item = KeychainItem{"alice", originalBytes};
        claude->statusOutputs = {signedIn};
        signInWrites(newBytes);
    }

    // `auth login` stores `bytes` under the same account, as the real tool does.
    void signInWrites(const std::string& bytes, const std::string& account = "alice") {
        claude->onLogin = [this, bytes, account](std::stop_token) {
            keychain->item = KeychainItem{account, bytes};
        };
    }

    Collection collect() {
        ClaudeCodeSource source(keychain, claude, locator, usage.client(), backupPath, 300,
                                fixedNow);
        return source.collect(
            [this](const std::string& text) {
                if (progress.empty())
                    backupExistedAtFirstProgress = std::filesystem::exists(backupPath);
                progress.push_back(text);
            },
            stop.get_token());
    }
};

enum class Store { original, signInResult };

struct Row {
    const char* name;
    std::function<void(Scenario&)> arrange;
    // Expected error (case and message with "{backup}" standing for the path); none = payload.
    std::optional<CollectError::Case> errorCase;
    std::string message;
    Store store;
    bool backupKept;
    std::vector<std::string> ccCodes;
    int storeUpdates;
};

const std::vector<std::string> throughBackup = {"CC-00", "CC-01", "CC-02", "CC-05", "CC-07"};

std::vector<std::string> plus(std::vector<std::string> codes, std::vector<std::string> more) {
    codes.insert(codes.end(), more.begin(), more.end());
    return codes;
}

const std::vector<std::string> throughSignIn = plus(throughBackup, {"CC-08", "CC-09", "CC-10"});
const std::vector<std::string> throughRestore = plus(throughSignIn, {"CC-12", "CC-13", "CC-14"});
const std::vector<std::string> allSuccessCodes =
    plus(throughRestore, {"CC-15", "CC-16", "CC-17", "CC-18"});

const std::string signedOutAtStart = ClaudeCodeTexts::signedOutAtStart(
    "the Secret Service item \u201cClaude Code-credentials\u201d");

// The status-based texts, naming the store the fake stands for.
std::string noCredentialText(CLIStatus status) {
    switch (status) {
    case CLIStatus::signedIn:
        return ClaudeCodeTexts::signedInWithoutToken(
            "the Secret Service item \u201cClaude Code-credentials\u201d");
    case CLIStatus::signedOut:
        return std::string(ClaudeCodeTexts::signedOutNothingChanged);
    case CLIStatus::unavailable:
        break;
    }
    return std::string(ClaudeCodeTexts::noUsableCredential);
}

std::vector<Row> rows() {
    using C = CollectError::Case;
    const KeychainError timedOut = KeychainError::timedOut();
    const KeychainError denied = KeychainError::status(KeychainError::interactionNotAllowed);
    return {
        {.name = "CancelledBeforeStart",
         .arrange = [](Scenario& s) { s.stop.request_stop(); },
         .errorCase = C::cancelled,
         .message = "Cancelled.",
         .store = Store::original,
         .backupKept = false,
         .ccCodes = {"CC-00"},
         .storeUpdates = 0},
        {.name = "SignedOutAtStart",
         .arrange = [](Scenario& s) { s.claude->statusOutputs = {signedOut}; },
         .errorCase = C::noCredential,
         .message = signedOutAtStart,
         .store = Store::original,
         .backupKept = false,
         .ccCodes = {"CC-00", "CC-01"},
         .storeUpdates = 0},
        {.name = "NoItemWhileCliSaysSignedIn",
         .arrange = [](Scenario& s) { s.keychain->item.reset(); },
         .errorCase = C::noCredential,
         .message = noCredentialText(CLIStatus::signedIn),
         .store = Store::original,
         .backupKept = false,
         .ccCodes = {"CC-00", "CC-01", "CC-02", "CC-03"},
         .storeUpdates = 0},
        {.name = "ReadFailsThenStatusUnreadable",
         .arrange =
             [=](Scenario& s) {
                 s.keychain->failingReads = {{0, timedOut}};
                 s.claude->statusOutputs = {signedIn, "Welcome!\n" + signedIn};
             },
         .errorCase = C::noCredential,
         .message = noCredentialText(CLIStatus::unavailable),
         .store = Store::original,
         .backupKept = false,
         .ccCodes = {"CC-00", "CC-01", "CC-02", "CC-03"},
         .storeUpdates = 0},
        {.name = "EmptyAccessTokenThenSignedOut",
         .arrange =
             [](Scenario& s) {
                 s.keychain->item->data = credentialJSON("", originalRefresh);
                 s.claude->statusOutputs = {signedIn, signedOut};
             },
         .errorCase = C::noCredential,
         .message = noCredentialText(CLIStatus::signedOut),
         .store = Store::original,
         .backupKept = false,
         .ccCodes = {"CC-00", "CC-01", "CC-02", "CC-04"},
         .storeUpdates = 0},
        {.name = "OAuthMemberNotAnObject",
         .arrange = [](Scenario& s) { s.keychain->item->data = R"({"claudeAiOauth":"token"})"; },
         .errorCase = C::noCredential,
         .message = noCredentialText(CLIStatus::signedIn),
         .store = Store::original,
         .backupKept = false,
         .ccCodes = {"CC-00", "CC-01", "CC-02", "CC-04"},
         .storeUpdates = 0},
        // The folder the store lock is taken on is the backups' own.
        {.name = "BackupFolderMissing",
         .arrange =
             [](Scenario& s) { s.backupPath = (s.home.path() / "gone" / "backup.json").string(); },
         .errorCase = C::rejected,
         .message = "Tandrel could not lock the folder {folder}, which keeps two pairings (or a "
                    "pairing and `tandrel recover`) from changing this computer's Claude Code "
                    "session at once: the folder does not exist. Nothing was changed.",
         .store = Store::original,
         .backupKept = false,
         .ccCodes = {"CC-00", "CC-23"},
         .storeUpdates = 0},
        {.name = "ClaudeGoneBeforeSignIn",
         .arrange =
             [](Scenario& s) {
                 s.locator->answers = {std::string("/usr/local/bin/claude"), std::nullopt};
             },
         .errorCase = C::notInstalled,
         .message = ClaudeCodeTexts::claudeNotFound(ClaudeCodeSource::installCommand),
         .store = Store::original,
         .backupKept = false,
         .ccCodes = plus(throughBackup, {"CC-22"}),
         .storeUpdates = 0},
        {.name = "SignInWroteNothing",
         .arrange = [](Scenario& s) { s.claude->onLogin = nullptr; },
         .errorCase = C::noCredential,
         .message = incompleteText,
         .store = Store::original,
         .backupKept = false,
         .ccCodes = plus(throughSignIn, {"CC-11", "CC-22"}),
         .storeUpdates = 0},
        {.name = "SignInTimedOutWithoutWriting",
         .arrange =
             [](Scenario& s) {
                 s.claude->onLogin = nullptr;
                 s.claude->loginTimesOut = true;
             },
         .errorCase = C::noCredential,
         .message = ClaudeCodeTexts::signInEnded(true, 300, std::nullopt),
         .store = Store::original,
         .backupKept = false,
         .ccCodes = plus(throughSignIn, {"CC-11", "CC-22"}),
         .storeUpdates = 0},
        {.name = "SignInStoredNoRefreshToken",
         .arrange = [](Scenario& s) { s.signInWrites(credentialJSON(newAccess, "")); },
         .errorCase = C::noCredential,
         .message = incompleteText,
         .store = Store::original,
         .backupKept = false,
         .ccCodes = plus(throughSignIn, {"CC-11", "CC-22"}),
         .storeUpdates = 1},
        {.name = "SignInStoredTheOriginalToken",
         .arrange = [](Scenario& s) { s.signInWrites(credentialJSON(originalAccess, newRefresh)); },
         .errorCase = C::noCredential,
         .message = incompleteText,
         .store = Store::original,
         .backupKept = false,
         .ccCodes = plus(throughSignIn, {"CC-11", "CC-22"}),
         .storeUpdates = 1},
        {.name = "NewReadFailsStoreUnchanged",
         .arrange =
             [=](Scenario& s) {
                 s.claude->onLogin = nullptr;
                 s.keychain->failingReads = {{1, denied}};
             },
         .errorCase = C::noCredential,
         .message = incompleteText,
         .store = Store::original,
         .backupKept = false,
         .ccCodes = plus(throughSignIn, {"CC-11", "CC-22"}),
         .storeUpdates = 0},
        {.name = "IncompleteAndRestoreUpdateFails",
         .arrange =
             [=](Scenario& s) {
                 s.signInWrites(credentialJSON(newAccess, ""));
                 s.keychain->updateError = denied;
             },
         .errorCase = C::restoreFailed,
         .message = restoreFailureText("{backup}"),
         .store = Store::signInResult,
         .backupKept = true,
         .ccCodes = plus(throughSignIn, {"CC-11"}),
         .storeUpdates = 1},
        {.name = "RestoreUpdateFails",
         .arrange = [=](Scenario& s) { s.keychain->updateError = denied; },
         .errorCase = C::restoreFailed,
         .message = restoreFailureText("{backup}"),
         .store = Store::signInResult,
         .backupKept = true,
         .ccCodes = plus(throughSignIn, {"CC-12", "CC-13"}),
         .storeUpdates = 1},
        {.name = "SignInStoredUnderAnotherAccount",
         .arrange = [](Scenario& s) { s.signInWrites(newBytes, "bob"); },
         .errorCase = C::restoreFailed,
         .message = restoreFailureText("{backup}"),
         .store = Store::signInResult,
         .backupKept = true,
         .ccCodes = plus(throughSignIn, {"CC-12", "CC-13"}),
         .storeUpdates = 1},
        // Between reading the sign-in's session and putting the original back, something else
        // wrote another session: it is kept, and so is the backup.
        {.name = "StoreWrittenElsewhereBeforeTheRestore",
         .arrange =
             [](Scenario& s) {
                 s.keychain->substitutedReads = {
                     {2, {"alice", credentialJSON("refreshed-access", "refreshed-refresh")}}};
             },
         .errorCase = C::restoreFailed,
         .message = ClaudeCodeTexts::storeWrittenElsewhere(
             "the Secret Service item \u201cClaude Code-credentials\u201d", "{backup}"),
         .store = Store::signInResult,
         .backupKept = true,
         .ccCodes = plus(throughSignIn, {"CC-12", "CC-13"}),
         .storeUpdates = 0},
        {.name = "VerifyingReadShowsAnotherAccount",
         .arrange =
             [](Scenario& s) { s.keychain->substitutedReads = {{3, {"bob", originalBytes}}}; },
         .errorCase = C::restoreFailed,
         .message = restoreFailureText("{backup}"),
         .store = Store::original,
         .backupKept = true,
         .ccCodes = plus(throughSignIn, {"CC-12", "CC-13"}),
         .storeUpdates = 1},
        {.name = "NotSignedInAfterRestore",
         .arrange = [](Scenario& s) { s.claude->statusOutputs = {signedIn, signedOut}; },
         .errorCase = C::rejected,
         .message = std::string(ClaudeCodeTexts::notSignedInAfterRestore),
         .store = Store::original,
         .backupKept = false,
         .ccCodes = plus(throughRestore, {"CC-15", "CC-22"}),
         .storeUpdates = 1},
        // Only a probe answer that refuses the original says to sign in again.
        {.name = "MacSessionInvalidated",
         .arrange =
             [](Scenario& s) {
                 s.usage.failures = {{originalAccess, quotrix::QuotaError::authExpired}};
             },
         .errorCase = C::rejected,
         .message = ClaudeCodeTexts::originalProbeFailed(quotrix::QuotaError::authExpired),
         .store = Store::original,
         .backupKept = false,
         .ccCodes = plus(throughRestore, {"CC-15", "CC-16", "CC-22"}),
         .storeUpdates = 1},
        {.name = "MacProbeUnreachable",
         .arrange =
             [](Scenario& s) {
                 s.usage.failures = {{originalAccess, quotrix::QuotaError::network}};
             },
         .errorCase = C::rejected,
         .message = ClaudeCodeTexts::originalProbeFailed(quotrix::QuotaError::network),
         .store = Store::original,
         .backupKept = false,
         .ccCodes = plus(throughRestore, {"CC-15", "CC-16", "CC-22"}),
         .storeUpdates = 1},
        {.name = "MacProbeRateLimited",
         .arrange =
             [](Scenario& s) {
                 s.usage.failures = {{originalAccess, quotrix::QuotaError::rateLimited}};
             },
         .errorCase = C::rejected,
         .message = ClaudeCodeTexts::originalProbeFailed(quotrix::QuotaError::rateLimited),
         .store = Store::original,
         .backupKept = false,
         .ccCodes = plus(throughRestore, {"CC-15", "CC-16", "CC-22"}),
         .storeUpdates = 1},
        {.name = "NewSessionCannotReadUsage",
         .arrange =
             [](Scenario& s) {
                 s.usage.failures = {{newAccess, quotrix::QuotaError::rateLimited}};
             },
         .errorCase = C::rejected,
         .message = ClaudeCodeTexts::newSessionProbeFailed(quotrix::QuotaError::rateLimited),
         .store = Store::original,
         .backupKept = false,
         .ccCodes = plus(throughRestore, {"CC-15", "CC-16", "CC-17", "CC-22"}),
         .storeUpdates = 1},
        {.name = "NewSessionProbeUnreachable",
         .arrange =
             [](Scenario& s) { s.usage.failures = {{newAccess, quotrix::QuotaError::network}}; },
         .errorCase = C::rejected,
         .message = ClaudeCodeTexts::newSessionProbeFailed(quotrix::QuotaError::network),
         .store = Store::original,
         .backupKept = false,
         .ccCodes = plus(throughRestore, {"CC-15", "CC-16", "CC-17", "CC-22"}),
         .storeUpdates = 1},
        {.name = "Success",
         .arrange = [](Scenario&) {},
         .errorCase = std::nullopt,
         .message = "",
         .store = Store::original,
         .backupKept = false,
         .ccCodes = allSuccessCodes,
         .storeUpdates = 1},
        // The five checkpoints: the original is put back, the backup removed.
        {.name = "CancelledAtBackupCheckpoint",
         .arrange =
             [](Scenario& s) { s.keychain->beforeRead = [&s](int) { s.stop.request_stop(); }; },
         .errorCase = C::cancelled,
         .message = "Cancelled.",
         .store = Store::original,
         .backupKept = false,
         .ccCodes = throughBackup,
         .storeUpdates = 0},
        {.name = "CancelledDuringSignInBeforeItWrote",
         .arrange =
             [](Scenario& s) {
                 s.claude->onLogin = [&s](std::stop_token) { s.stop.request_stop(); };
             },
         .errorCase = C::cancelled,
         .message = "Cancelled.",
         .store = Store::original,
         .backupKept = false,
         .ccCodes = plus(throughBackup, {"CC-08", "CC-09", "CC-10"}),
         .storeUpdates = 0},
        {.name = "CancelledDuringSignInAfterItWrote",
         .arrange =
             [](Scenario& s) {
                 s.claude->onLogin = [&s](std::stop_token) {
                     s.keychain->item->data = newBytes;
                     s.stop.request_stop();
                 };
             },
         .errorCase = C::cancelled,
         .message = "Cancelled.",
         .store = Store::original,
         .backupKept = false,
         .ccCodes = plus(throughBackup, {"CC-08", "CC-09", "CC-10"}),
         .storeUpdates = 1},
        {.name = "CancelledDuringRestore",
         .arrange = [](Scenario& s) { s.keychain->beforeUpdate = [&s] { s.stop.request_stop(); }; },
         .errorCase = C::cancelled,
         .message = "Cancelled.",
         .store = Store::original,
         .backupKept = false,
         .ccCodes = throughRestore,
         .storeUpdates = 1},
        {.name = "CancelledDuringMacProbe",
         .arrange =
             [](Scenario& s) {
                 s.usage.onFetch = [&s](const std::string& secret) {
                     if (secret == originalAccess)
                         s.stop.request_stop();
                 };
                 s.usage.failures = {{originalAccess, quotrix::QuotaError::network}};
             },
         .errorCase = C::cancelled,
         .message = "Cancelled.",
         .store = Store::original,
         .backupKept = false,
         .ccCodes = plus(throughRestore, {"CC-15", "CC-16"}),
         .storeUpdates = 1},
        {.name = "CancelledDuringPhoneProbe",
         .arrange =
             [](Scenario& s) {
                 s.usage.onFetch = [&s](const std::string& secret) {
                     if (secret == newAccess)
                         s.stop.request_stop();
                 };
             },
         .errorCase = C::cancelled,
         .message = "Cancelled.",
         .store = Store::original,
         .backupKept = false,
         .ccCodes = plus(throughRestore, {"CC-15", "CC-16", "CC-17"}),
         .storeUpdates = 1},
        {.name = "CancelledAndPuttingBackFails",
         .arrange =
             [=](Scenario& s) {
                 s.claude->onLogin = [&s](std::stop_token) {
                     s.keychain->item->data = newBytes;
                     s.stop.request_stop();
                 };
                 s.keychain->updateError = denied;
             },
         .errorCase = C::restoreFailed,
         .message = restoreFailureText("{backup}"),
         .store = Store::signInResult,
         .backupKept = true,
         .ccCodes = plus(throughBackup, {"CC-08", "CC-09", "CC-10"}),
         .storeUpdates = 1},
    };
}

std::string withBackup(std::string text, const std::string& backup) {
    if (std::size_t at = text.find("{backup}"); at != std::string::npos)
        text.replace(at, 8, backup);
    if (std::size_t at = text.find("{folder}"); at != std::string::npos)
        text.replace(at, 8, std::filesystem::path(backup).parent_path().string());
    return text;
}

class ClaudeCodeFlowEnd : public ::testing::TestWithParam<Row> {};

TEST_P(ClaudeCodeFlowEnd, LeavesTheStoreAndBackupAsPromised) {
    const Row& row = GetParam();
    LogRecorder log;
    Scenario s;
    row.arrange(s);
    const std::optional<KeychainItem> before = s.keychain->item;
    std::optional<KeychainItem> signInResult;
    if (row.store == Store::signInResult) {
        auto onLogin = s.claude->onLogin;
        s.claude->onLogin = [&, onLogin](std::stop_token stop) {
            if (onLogin)
                onLogin(stop);
            signInResult = s.keychain->item;
        };
    }

    Collection result = s.collect();

    if (row.errorCase) {
        ASSERT_FALSE(result.ok());
        const CollectError& error = result.error();
        EXPECT_EQ(error.errorCase(), *row.errorCase);
        EXPECT_EQ(error.message(), withBackup(row.message, s.backupPath));
    } else {
        ASSERT_TRUE(result.ok());
    }

    EXPECT_EQ(s.keychain->item, row.store == Store::original ? before : signInResult);
    EXPECT_EQ(s.keychain->updates, row.storeUpdates);

    EXPECT_EQ(std::filesystem::exists(s.backupPath), row.backupKept);
    if (row.backupKept) {
        EXPECT_EQ(readFile(s.backupPath), originalBytes);
        struct stat info{};
        ASSERT_EQ(::stat(s.backupPath.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
    }
    EXPECT_THAT(codesStartingWith(log.codes(), "CC-"), ElementsAreArray(row.ccCodes));

    // No progress text before the backup exists; the texts come in their fixed order.
    EXPECT_TRUE(s.progress.empty() || s.backupExistedAtFirstProgress);
    ASSERT_LE(s.progress.size(), progressTexts.size());
    EXPECT_THAT(s.progress, ElementsAreArray(progressTexts.begin(),
                                             progressTexts.begin() +
                                                 static_cast<std::ptrdiff_t>(s.progress.size())));
    for (const std::string& token : allTokens)
        EXPECT_FALSE(anyLineContains(log.lines(), token)) << token;
}

INSTANTIATE_TEST_SUITE_P(EveryEnd, ClaudeCodeFlowEnd, ::testing::ValuesIn(rows()),
                         tandrel::test::RowName());

TEST(ClaudeCodeFlow, SuccessPacksTheNewSessionWithItsOAuthDetails) {
    LogRecorder log;
    Scenario s;
    Collection result = s.collect();
    ASSERT_TRUE(result.ok());
    const auto& payload = result->payload;
    EXPECT_EQ(payload.providerID, "claude-code");
    EXPECT_EQ(payload.name, "Claude Code");
    EXPECT_EQ(payload.secret, newAccess);
    ASSERT_TRUE(payload.expiresAt.has_value());
    EXPECT_EQ(*payload.expiresAt, fixedNow() + std::chrono::seconds(600));
    ASSERT_TRUE(payload.oauth.has_value());
    EXPECT_EQ(payload.oauth->refreshToken, newRefresh);
    EXPECT_EQ(payload.oauth->clientID, "9d1c250a-e61b-44d9-88ed-5944d1962f5e");
    EXPECT_EQ(payload.oauth->tokenURL, "https://platform.claude.com/v1/oauth/token");
    EXPECT_EQ(payload.oauth->expiresAt, quotrix::Timestamp(std::chrono::seconds(1'800'003'600)));
    EXPECT_THAT(s.progress, ElementsAreArray(progressTexts));
    EXPECT_EQ(result->usageSummary, progressTexts.back());
    // Each report moves the step marker on: a pairing that succeeds reaches the last step.
    EXPECT_GE(s.progress.size() + 1, ClaudeCodeSource::collectSteps().size());
    // The Mac's session is probed first, then the phone's, both with the Claude Code profile.
    EXPECT_THAT(s.usage.secrets, ElementsAre(originalAccess, newAccess));
    EXPECT_THAT(s.usage.paths, ElementsAre("/api/oauth/usage", "/api/oauth/usage"));
}

TEST(ClaudeCodeFlow, TokenExpiryIsWholeSecondsAndOnlyWhenPositive) {
    struct Case {
        std::string expiresAt;
        std::optional<std::int64_t> tokenExp;
    };
    for (const Case& c : {Case{"1800003600999", 1'800'003'600},
                          Case{"1800003600999.7", 1'800'003'600}, Case{"0", std::nullopt},
                          Case{"-5", std::nullopt}, Case{"\"1800003600000\"", std::nullopt}}) {
        Scenario s;
        s.signInWrites(credentialJSON(newAccess, newRefresh, c.expiresAt));
        Collection result = s.collect();
        ASSERT_TRUE(result.ok()) << c.expiresAt;
        const auto& oauth = result->payload.oauth;
        ASSERT_TRUE(oauth.has_value());
        std::optional<quotrix::Timestamp> expected;
        if (c.tokenExp)
            expected = quotrix::Timestamp(std::chrono::seconds(*c.tokenExp));
        EXPECT_EQ(oauth->expiresAt, expected) << c.expiresAt;
    }
}

TEST(ClaudeCodeFlow, LineTextsCarryStatusesAndResults) {
    LogRecorder log;
    Scenario s;
    s.claude->loginTimesOut = true;
    s.collect();
    EXPECT_TRUE(anyLineContains(log.lines(), "] [CC-01] initial CLI status: signed-in"));
    EXPECT_TRUE(
        anyLineContains(log.lines(), "] [CC-09] second sign-in exited: status 15, timedOut true"));
    EXPECT_TRUE(anyLineContains(log.lines(), "] [CC-15] restored CLI status: signed-in"));
    EXPECT_TRUE(anyLineContains(log.lines(), "] [CC-16] this computer's usage probe: success"));
    EXPECT_TRUE(anyLineContains(log.lines(), "] [CC-18] pairing payload built; backup removed"));
    // One attempt identifier for every CC line.
    std::set<std::string> identifiers;
    for (const std::string& line : log.lines())
        if (line.find("] [CC-") != std::string::npos)
            identifiers.insert(line.substr(0, 10));
    EXPECT_EQ(identifiers.size(), 1u);
}

TEST(ClaudeCodeFlow, RestoreRunsUntouchedByTheCancellationThatTriggeredIt) {
    Scenario s;
    s.claude->onLogin = [&s](std::stop_token) {
        s.keychain->item->data = newBytes;
        s.stop.request_stop();
    };
    Collection result = s.collect();
    ASSERT_FALSE(result.ok());
    // Reads 0 and 1 belong to the collection (the original, then what the sign-in left); the
    // restore's read, update and the verifying reads (in the store it came from, then as
    // `claude` reads) all saw a live stop token although the collection had been cancelled.
    ASSERT_EQ(s.keychain->stoppedTokens.size(), 6u);
    EXPECT_THAT(
        std::vector<bool>(s.keychain->stoppedTokens.begin() + 2, s.keychain->stoppedTokens.end()),
        ElementsAre(false, false, false, false));
}

// While another Tandrel holds the lock of the backups' folder (here another open of it, which
// excludes as another process's would), the attempt reads, runs and writes nothing, and says
// that a pairing runs; once it is let go, the attempt runs.
TEST(ClaudeCodeFlow, AnAttemptWhileTheStoreIsLockedTouchesNothing) {
    LogRecorder log;
    Scenario s;
    auto held = Files::lock(s.home.path(), {.create = false});
    ASSERT_TRUE(held);
    Collection result = s.collect();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().errorCase(), CollectError::Case::rejected);
    EXPECT_THAT(result.error().message(),
                ::testing::StartsWith("Another Claude Code pairing is running in process " +
                                      std::to_string(::getpid())));
    EXPECT_EQ(s.keychain->reads, 0);
    EXPECT_TRUE(s.claude->runs.empty());
    EXPECT_FALSE(std::filesystem::exists(s.backupPath));
    EXPECT_THAT(codesStartingWith(log.codes(), "CC-"), ElementsAre("CC-00", "CC-23"));
    // Nothing is left in the folder for the lock.
    EXPECT_TRUE(std::filesystem::is_empty(s.home.path()));

    held = Files::LockError::busy;
    const Collection second = s.collect();
    EXPECT_TRUE(second.ok()) << second.error();
}

// A home folder reached through a symbolic link is locked where it is: an attempt through the
// link runs, and one holding the folder itself keeps it out.
TEST(ClaudeCodeFlow, AHomeFolderBehindALinkIsLockedWhereItIs) {
    Scenario s;
    const std::filesystem::path real = s.home.path() / "real";
    std::filesystem::create_directory(real);
    std::filesystem::create_directory_symlink(real, s.home.path() / "link");
    s.backupPath = (s.home.path() / "link" / "claude-session-backup-TEST.json").string();
    const Collection first = s.collect();
    EXPECT_TRUE(first.ok()) << first.error();

    auto held = Files::lock(real, {.create = false});
    ASSERT_TRUE(held);
    const Collection second = s.collect();
    ASSERT_FALSE(second.ok());
    EXPECT_THAT(second.error().message(),
                ::testing::StartsWith("Another Claude Code pairing is running"));
}

// A saved session of an interrupted attempt (here this run's own) waits to be put back: no new
// attempt backs up over it, nor takes the store's session for the original.
TEST(ClaudeCodeFlow, NoAttemptWhileASavedSessionWaits) {
    LogRecorder log;
    Scenario s;
    const std::string earlier = credentialJSON("earlier-access", "earlier-refresh");
    writeFile(s.backupPath, earlier);
    Collection result = s.collect();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              CollectError::rejected(ClaudeCodeTexts::savedSessionWaits(s.backupPath)));
    EXPECT_EQ(readFile(s.backupPath), earlier);
    EXPECT_EQ(s.keychain->item->data, originalBytes);
    EXPECT_TRUE(s.claude->runs.empty());
    EXPECT_THAT(codesStartingWith(log.codes(), "CC-"), ElementsAre("CC-00", "CC-26"));
}

TEST(ClaudeCodeFlow, EarlierBackupOfTheSameBytesIsReplaced) {
    Scenario s;
    writeFile(s.backupPath, originalBytes);
    ::chmod(s.backupPath.c_str(), 0644);
    Collection result = s.collect();
    EXPECT_TRUE(result.ok());
    EXPECT_FALSE(std::filesystem::exists(s.backupPath));
}

TEST(ClaudeCodeFlow, TryAgainAfterAPhoneProbeFailureReplacesTheVerifiedBackup) {
    Scenario s;
    // Refused: the new session is not kept, so Try again signs in again.
    s.usage.failures = {{newAccess, quotrix::QuotaError::authExpired}};
    ClaudeCodeSource source(s.keychain, s.claude, s.locator, s.usage.client(), s.backupPath, 300,
                            fixedNow);
    const auto ignore = [](const std::string&) {};
    Collection first = source.collect(ignore, s.stop.get_token());
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().errorCase(), CollectError::Case::rejected);
    // The original was verified in its store, so the failed attempt left no copy behind.
    EXPECT_FALSE(std::filesystem::exists(s.backupPath));

    // Meanwhile `claude` refreshed this computer's tokens: the backup now differs from the
    // store, yet its original was put back and verified, so it is not the only copy.
    const std::string refreshed =
        secret(credentialJSON("refreshed-access-7c1d", "refreshed-refresh-7c1d"));
    s.keychain->item->data = refreshed;
    s.usage.failures.clear();
    Collection second = source.collect(ignore, s.stop.get_token());
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(s.keychain->item->data, refreshed);
    EXPECT_FALSE(std::filesystem::exists(s.backupPath));
}

// "Try again" after the sign-in succeeded and a check then failed: when the failure says
// nothing against the new session, it was kept in memory and only the checks run again, with
// no second sign-in, no backup and nothing written; otherwise, or once its time is over, Try
// again is a new sign-in, and the failure says which.
TEST(ClaudeCodeFlow, TryAgainRepeatsOnlyTheChecksWhileTheNewSessionIsKept) {
    struct Case {
        std::string name;
        std::map<std::string, quotrix::QuotaError> firstFailures;
        quotrix::Seconds before = quotrix::Seconds(0); // between the two attempts
        bool kept = true;                              // by the failure
        bool usedAgain = true;                         // by the next attempt
    };
    using E = quotrix::QuotaError;
    const Case cases[] = {
        {.name = "phone probe unreachable", .firstFailures = {{newAccess, E::network}}},
        {.name = "computer's probe rate limited",
         .firstFailures = {{originalAccess, E::rateLimited}}},
        {.name = "phone probe answered oddly", .firstFailures = {{newAccess, E::parseFailed}}},
        {.name = "new session refused",
         .firstFailures = {{newAccess, E::authExpired}},
         .kept = false,
         .usedAgain = false},
        {.name = "computer's session refused",
         .firstFailures = {{originalAccess, E::authExpired}},
         .kept = false,
         .usedAgain = false},
        {.name = "kept time over",
         .firstFailures = {{newAccess, E::network}},
         .before = quotrix::Seconds(601),
         .usedAgain = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogRecorder log;
        Scenario s;
        quotrix::Timestamp now = fixedNow();
        ClaudeCodeSource source(s.keychain, s.claude, s.locator, s.usage.client(), s.backupPath,
                                300, [&now] { return now; });
        const auto logins = [&s] {
            return std::count_if(s.claude->runs.begin(), s.claude->runs.end(), [](const auto& run) {
                return std::find(run.begin(), run.end(), "login") != run.end();
            });
        };
        s.usage.failures = c.firstFailures;
        Collection first = source.collect([](const std::string&) {}, s.stop.get_token());
        ASSERT_FALSE(first.ok());
        EXPECT_EQ(first.error().retryNote(), c.kept
                                                 ? ClaudeCodeTexts::retryRepeatsChecks(600)
                                                 : std::string(ClaudeCodeTexts::retryStartsSignIn));
        ASSERT_EQ(logins(), 1);
        const int updatesAfterFirst = s.keychain->updates;

        now += c.before;
        s.usage.failures.clear();
        std::vector<std::string> progress;
        bool backupWritten = false;
        Collection second = source.collect(
            [&](const std::string& text) {
                backupWritten = backupWritten || std::filesystem::exists(s.backupPath);
                progress.push_back(text);
            },
            s.stop.get_token());
        ASSERT_TRUE(second.ok()) << second.error();
        EXPECT_EQ(second->payload.secret, newAccess);
        EXPECT_EQ(second->usageSummary, progressTexts.back());
        EXPECT_EQ(s.keychain->item->data, originalBytes);
        EXPECT_FALSE(std::filesystem::exists(s.backupPath));
        EXPECT_EQ(logins(), c.usedAgain ? 1 : 2);
        if (c.usedAgain) {
            EXPECT_EQ(s.keychain->updates, updatesAfterFirst) << "nothing is written";
            EXPECT_FALSE(backupWritten);
            // The marker walks the same seven steps, the skipped ones said to be skipped.
            ASSERT_EQ(progress.size(), 7u);
            EXPECT_EQ(progress[0], ClaudeCodeTexts::progressHeldSession);
            EXPECT_EQ(progress[4], ClaudeCodeTexts::progressChecking);
            EXPECT_EQ(progress[5], ClaudeCodeTexts::progressBuilding);
            EXPECT_THAT(codesStartingWith(log.codes(), "CC-"), Contains("CC-30"));
        }
        for (const std::string& token : allTokens)
            EXPECT_FALSE(anyLineContains(log.lines(), token)) << token;
    }
}

// A cancelled retry drops the kept session: the next attempt signs in again.
TEST(ClaudeCodeFlow, ACancelledTryAgainDropsTheKeptSession) {
    Scenario s;
    ClaudeCodeSource source(s.keychain, s.claude, s.locator, s.usage.client(), s.backupPath, 300,
                            fixedNow);
    s.usage.failures = {{newAccess, quotrix::QuotaError::network}};
    ASSERT_FALSE(source.collect([](const std::string&) {}, s.stop.get_token()).ok());
    s.usage.failures.clear();
    std::stop_source cancelled; // while the retry reads this computer's session
    s.keychain->beforeRead = [&cancelled](int) { cancelled.request_stop(); };
    Collection second = source.collect([](const std::string&) {}, cancelled.get_token());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().errorCase(), CollectError::Case::cancelled);
    s.keychain->beforeRead = nullptr;
    ASSERT_TRUE(source.collect([](const std::string&) {}, s.stop.get_token()).ok());
    EXPECT_EQ(std::count_if(s.claude->runs.begin(), s.claude->runs.end(),
                            [](const auto& run) {
                                return std::find(run.begin(), run.end(), "login") != run.end();
                            }),
              2);
}

} // namespace
} // namespace tandrel::test
