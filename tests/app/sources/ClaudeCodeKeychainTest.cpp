#include "app/sources/ClaudeCodeKeychain.h"

#include "app/host/UserAccount.h"
#include "app/sources/ClaudeCredentialsFileStore.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Secrets.h"
#include "tests/support/TestSupport.h"
#include "tests/support/dbus/PrivateSecretService.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace tandrel {
namespace {

namespace fs = std::filesystem;

// A store over a map, recording which operations reached it.
class MapStore final : public KeychainStoring {
public:
    explicit MapStore(std::string name) : name_(std::move(name)) {}

    KeychainReadResult read(const std::string& service, std::stop_token) const override {
        calls.push_back(name_ + " read");
        if (failure)
            return *failure;
        auto found = items.find(service);
        if (found == items.end())
            return std::optional<KeychainItem>();
        return std::optional(found->second);
    }
    KeychainUpdateResult update(const std::string& service, const std::string& account,
                                const std::string& data, std::stop_token) const override {
        calls.push_back(name_ + " update");
        auto found = items.find(service);
        if (found == items.end() || found->second.account != account)
            return KeychainError::status(KeychainError::itemNotFound);
        found->second.data = data;
        return std::nullopt;
    }

    mutable std::map<std::string, KeychainItem> items;
    std::optional<KeychainError> failure;
    inline static std::vector<std::string> calls;

private:
    std::string name_;
};

class FirstHolding : public ::testing::Test {
protected:
    void SetUp() override { MapStore::calls.clear(); }
    std::shared_ptr<MapStore> file = std::make_shared<MapStore>("file");
    std::shared_ptr<MapStore> secrets = std::make_shared<MapStore>("secrets");
    FirstHoldingKeychainStore store{{file, secrets}};
    const std::string service = "Claude Code-credentials";
};

TEST_F(FirstHolding, ReadsTheFirstStoreHoldingTheItem) {
    struct Row {
        std::optional<KeychainItem> inFile;
        std::optional<KeychainItem> inSecrets;
        std::optional<KeychainError> fileFailure;
        KeychainReadResult expected;
        std::vector<std::string> calls;
    };
    const KeychainItem a{"alice", "from file"};
    const KeychainItem b{"bob", "from secrets"};
    const KeychainError broken = KeychainError::status(KeychainError::storeUnavailable);
    const std::vector<Row> rows = {
        {.inFile = a,
         .inSecrets = b,
         .fileFailure = std::nullopt,
         .expected = std::optional(a),
         .calls = {"file read"}},
        {.inFile = std::nullopt,
         .inSecrets = b,
         .fileFailure = std::nullopt,
         .expected = std::optional(b),
         .calls = {"file read", "secrets read"}},
        {.inFile = std::nullopt,
         .inSecrets = std::nullopt,
         .fileFailure = std::nullopt,
         .expected = std::optional<KeychainItem>(),
         .calls = {"file read", "secrets read"}},
        {.inFile = a,
         .inSecrets = b,
         .fileFailure = broken,
         .expected = broken,
         .calls = {"file read"}},
    };
    for (const Row& row : rows) {
        file->items.clear();
        secrets->items.clear();
        if (row.inFile)
            file->items[service] = *row.inFile;
        if (row.inSecrets)
            secrets->items[service] = *row.inSecrets;
        file->failure = row.fileFailure;
        MapStore::calls.clear();
        EXPECT_EQ(store.read(service, {}), row.expected);
        EXPECT_EQ(MapStore::calls, row.calls);
    }
}

TEST_F(FirstHolding, UpdateGoesBackToTheStoreTheLatestReadCameFrom) {
    secrets->items[service] = {"bob", "original"};
    ASSERT_TRUE(store.read(service, {}).ok());
    // Another file store item appearing under the same account does not divert the write-back.
    file->items[service] = {"bob", "other"};
    MapStore::calls.clear();
    EXPECT_EQ(store.update(service, "bob", "restored", {}), std::nullopt);
    EXPECT_EQ(MapStore::calls, std::vector<std::string>{"secrets update"});
    EXPECT_EQ(secrets->items[service].data, "restored");
    EXPECT_EQ(file->items[service].data, "other");

    // A later read that finds the file first makes the file the place to write back to.
    ASSERT_TRUE(store.read(service, {}).ok());
    MapStore::calls.clear();
    EXPECT_EQ(store.update(service, "bob", "again", {}), std::nullopt);
    EXPECT_EQ(MapStore::calls, std::vector<std::string>{"file update"});
}

TEST_F(FirstHolding, UpdateBeforeAnyReadTriesTheStoresInOrder) {
    secrets->items[service] = {"bob", "original"};
    EXPECT_EQ(store.update(service, "bob", "new", {}), std::nullopt);
    EXPECT_EQ(MapStore::calls, (std::vector<std::string>{"file update", "secrets update"}));
    EXPECT_EQ(store.update(service, "carol", "new", {}),
              KeychainUpdateResult(KeychainError::status(KeychainError::itemNotFound)));
}

// The real pair: the credentials file and the Secret Service on the tests' private bus.
TEST(ClaudeCodeKeychain, PrefersTheCredentialsFileAndFallsBackToTheSecretService) {
    test::PrivateSecretService& secretService = test::PrivateSecretService::shared();
    ASSERT_TRUE(secretService.isRunning()) << secretService.failure();
    const std::string service(ClaudeCredentialsFileStore::service);
    secretService.clear(service);
    test::secrets(
        {"{\"from\":\"keyring\"}", "{\"restored\":1}", "{\"from\":\"file\"}", "{\"restored\":2}"});
    ASSERT_TRUE(secretService.store(service, "keyring-user", "{\"from\":\"keyring\"}"));

    test::TemporaryDirectory config;
    const test::ScopedEnv configFolder("CLAUDE_CONFIG_DIR", config.path().string());
    test::LogRecorder recorder;
    const auto keychain = makeClaudeCodeKeychain(std::make_shared<SystemProcessRunner>());
    EXPECT_EQ(
        keychain->read(service, {}),
        KeychainReadResult(std::optional(KeychainItem{"keyring-user", "{\"from\":\"keyring\"}"})));
    EXPECT_EQ(keychain->update(service, "keyring-user", "{\"restored\":1}", {}), std::nullopt);
    EXPECT_EQ(secretService.lookup(service, "keyring-user"), "{\"restored\":1}");

    const std::string owner = UserAccount::userName(geteuid()).value_or("?");
    test::writeFile(config.path() / ".credentials.json", "{\"from\":\"file\"}");
    EXPECT_EQ(keychain->read(service, {}),
              KeychainReadResult(std::optional(KeychainItem{owner, "{\"from\":\"file\"}"})));
    EXPECT_EQ(keychain->update(service, owner, "{\"restored\":2}", {}), std::nullopt);
    EXPECT_EQ(test::readFile(config.path() / ".credentials.json"), "{\"restored\":2}");
    EXPECT_EQ(secretService.lookup(service, "keyring-user"), "{\"restored\":1}");
    secretService.clear(service);

    EXPECT_FALSE(recorder.lines().empty());
    for (const std::string& line : recorder.lines())
        for (const char* secret : {"keyring\"", "file\"", "restored"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

} // namespace
} // namespace tandrel
