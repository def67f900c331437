#include "app/host/KeychainStore.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Secrets.h"
#include "tests/support/TestSupport.h"
#include "tests/support/dbus/PrivateSecretService.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <signal.h>
#include <thread>

namespace tandrel {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> testSecrets = test::secrets({
    "{\"claudeAiOauth\":{\"accessToken\":\"sk-ant-oat01-first\",\"refreshToken\":\"r1\"}}",
    "secret that ends in a line break\n",
    "two line breaks\n\n",
    "carriage return and line feed\r\n",
    "  padded  ",
    "caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D",
    "replacement value\n",
});

void expectNoSecretIn(const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        for (const std::string& secret : testSecrets)
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// The real Secret Service on the tests' private bus, with libsecret and secret-tool.
class SecretServiceStore : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service().isRunning()) << service().failure(); }
    static test::PrivateSecretService& service() { return test::PrivateSecretService::shared(); }
    // A service name of this test alone.
    static std::string serviceName() {
        return std::string("tandrel-test-") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    SystemKeychainStore store(double timeout = 30) const {
        return SystemKeychainStore(std::make_shared<SystemProcessRunner>(), timeout);
    }
};

TEST_F(SecretServiceStore, NoItemReadsAsNothingWithoutStartingTheTool) {
    test::LogRecorder recorder;
    const KeychainReadResult result = store().read(serviceName(), {});
    ASSERT_TRUE(result.ok()) << result;
    EXPECT_EQ(result.value(), std::nullopt);
    EXPECT_EQ(recorder.codes(), (std::vector<std::string>{"KC-01", "KC-02"}));
}

TEST_F(SecretServiceStore, ReadReturnsTheAccountAndTheExactBytes) {
    for (std::size_t i = 0; i < testSecrets.size(); ++i) {
        const std::string itemService = serviceName() + std::to_string(i);
        ASSERT_TRUE(service().store(itemService, "alice", testSecrets[i]));
        test::LogRecorder recorder;
        const KeychainReadResult result = store().read(itemService, {});
        ASSERT_TRUE(result.ok()) << result;
        EXPECT_EQ(result.value(), (KeychainItem{"alice", testSecrets[i]}))
            << testing::PrintToString(testSecrets[i]);
        EXPECT_EQ(recorder.codes(),
                  (std::vector<std::string>{"KC-01", "KC-03", "PR-01", "PR-02", "KC-07"}));
        EXPECT_EQ(recorder.messages()[1], "protected Secret Service read started");
        EXPECT_EQ(recorder.messages()[2], "secret-tool process starting");
        expectNoSecretIn(recorder.lines());
    }
}

TEST_F(SecretServiceStore, ItemWithoutAnAccountIsUnexpected) {
    const ProcessResult stored = SystemProcessRunner().run(
        "/usr/bin/secret-tool", {"store", "--label=x", "service", serviceName()},
        std::string("value"), 10, {});
    ASSERT_EQ(stored.exitCode, 0) << stored.stderr;
    EXPECT_EQ(store().read(serviceName(), {}),
              KeychainReadResult(KeychainError::unexpectedFormat()));
}

TEST_F(SecretServiceStore, UpdateReplacesTheSecretOnlyUnderTheRightAccount) {
    const std::string original = testSecrets[0];
    const std::string replacement = "replacement value\n";
    ASSERT_TRUE(service().store(serviceName(), "alice", original));
    struct Row {
        std::string account;
        KeychainUpdateResult expected;
        std::vector<std::string> codes;
        std::string storedAfter;
    };
    const std::vector<Row> rows = {
        {.account = "mallory",
         .expected = KeychainError::status(KeychainError::itemNotFound),
         .codes = {"KC-08", "KC-09"},
         .storedAfter = original},
        {.account = "",
         .expected = KeychainError::status(KeychainError::itemNotFound),
         .codes = {"KC-08", "KC-09"},
         .storedAfter = original},
        {.account = "alice",
         .expected = std::nullopt,
         .codes = {"KC-08", "KC-10"},
         .storedAfter = replacement},
    };
    for (const Row& row : rows) {
        test::LogRecorder recorder;
        EXPECT_EQ(store().update(serviceName(), row.account, replacement, {}), row.expected)
            << row.account;
        EXPECT_EQ(recorder.codes(), row.codes) << row.account;
        EXPECT_EQ(service().lookup(serviceName(), "alice"), row.storedAfter) << row.account;
        EXPECT_EQ(service().lookup(serviceName(), row.account == "alice" ? "alice" : row.account),
                  row.account == "alice" ? std::optional(replacement) : std::nullopt)
            << "no item was created for " << row.account;
        expectNoSecretIn(recorder.lines());
    }
    const KeychainReadResult reread = store().read(serviceName(), {});
    EXPECT_EQ(reread, KeychainReadResult(std::optional(KeychainItem{"alice", replacement})));
}

TEST_F(SecretServiceStore, UpdateNeverCreatesAnItem) {
    EXPECT_EQ(store().update(serviceName(), "alice", "value", {}),
              KeychainUpdateResult(KeychainError::status(KeychainError::itemNotFound)));
    EXPECT_EQ(service().lookup(serviceName(), "alice"), std::nullopt);
}

TEST_F(SecretServiceStore, LowLevelUpdateOfAMissingItemLogsUnderTheSystemIdentifier) {
    test::LogRecorder recorder;
    const ValueUpdate update = SystemKeychainStore::secretServiceValueUpdate();
    EXPECT_EQ(update(serviceName(), "alice", "value"),
              KeychainUpdateResult(KeychainError::status(KeychainError::itemNotFound)));
    EXPECT_EQ(recorder.lines(),
              std::vector<std::string>{"[SYSTEM] [KC-11] SecItemUpdate failed status -25300"});
}

// A `secret-tool` of the test's own, found first on PATH while it lives.
class FakeSecretTool {
public:
    explicit FakeSecretTool(const std::string& body)
        : path_("PATH", folder_.path().string() + ":" + std::getenv("PATH")) {
        const fs::path tool = folder_.path() / "secret-tool";
        test::writeFile(tool, "#!/bin/sh\n" + body + "\n");
        fs::permissions(tool, fs::perms::owner_all);
    }

private:
    test::TemporaryDirectory folder_;
    test::ScopedEnv path_;
};

TEST_F(SecretServiceStore, ProtectedReadFailuresMapToTheirErrorsAndLines) {
    ASSERT_TRUE(service().store(serviceName(), "alice", "value"));
    struct Row {
        std::string toolBody;
        KeychainError error;
        std::string lastLine;
    };
    const std::vector<Row> rows = {
        {"exec /bin/sleep 10", KeychainError::timedOut(),
         "protected Secret Service read timed out"},
        {"exit 44", KeychainError::commandFailed(44),
         "protected Secret Service read exited status 44"},
        {"exit 0", KeychainError::unexpectedFormat(),
         "protected Secret Service read returned empty data"},
        {"printf '\\377\\376'", KeychainError::unexpectedFormat(),
         "protected Secret Service read returned empty data"},
    };
    for (const Row& row : rows) {
        FakeSecretTool tool(row.toolBody);
        test::LogRecorder recorder;
        EXPECT_EQ(store(0.5).read(serviceName(), {}), KeychainReadResult(row.error))
            << row.toolBody;
        ASSERT_FALSE(recorder.messages().empty());
        EXPECT_EQ(recorder.messages().back(), row.lastLine);
    }
}

TEST_F(SecretServiceStore, CancelledReadEndsAsTheStoppedToolsStatus) {
    ASSERT_TRUE(service().store(serviceName(), "alice", "value"));
    FakeSecretTool tool("exec /bin/sleep 30");
    std::stop_source source;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        source.request_stop();
    });
    const auto startedAt = std::chrono::steady_clock::now();
    EXPECT_EQ(store().read(serviceName(), source.get_token()),
              KeychainReadResult(KeychainError::commandFailed(SIGTERM)));
    // The tool's time-out would stop it the same way, only later.
    EXPECT_LT(std::chrono::steady_clock::now() - startedAt, std::chrono::seconds(15));
}

TEST(SystemKeychainStoreStages, ReplaceableLookupAndUpdateDecideTheOutcome) {
    struct Row {
        quotrix::Result<std::optional<std::string>, KeychainError> lookup;
        KeychainUpdateResult lowLevel;
        KeychainUpdateResult expected;
        std::vector<std::string> codes;
        bool writes;
    };
    const KeychainError locked = KeychainError::status(KeychainError::interactionNotAllowed);
    const std::vector<Row> rows = {
        {.lookup = std::optional<std::string>("alice"),
         .lowLevel = std::nullopt,
         .expected = std::nullopt,
         .codes = {"KC-08", "KC-10"},
         .writes = true},
        {.lookup = std::optional<std::string>("bob"),
         .lowLevel = std::nullopt,
         .expected = KeychainError::status(KeychainError::itemNotFound),
         .codes = {"KC-08", "KC-09"},
         .writes = false},
        {.lookup = std::optional<std::string>(),
         .lowLevel = std::nullopt,
         .expected = KeychainError::status(KeychainError::itemNotFound),
         .codes = {"KC-08", "KC-09"},
         .writes = false},
        {.lookup = locked,
         .lowLevel = std::nullopt,
         .expected = locked,
         .codes = {"KC-08"},
         .writes = false},
        {.lookup = std::optional<std::string>("alice"),
         .lowLevel = KeychainError::status(-5),
         .expected = KeychainError::status(-5),
         .codes = {"KC-08"},
         .writes = true},
    };
    for (const Row& row : rows) {
        bool wrote = false;
        SystemKeychainStore store(
            std::make_shared<SystemProcessRunner>(), 30,
            [&](const std::string& service) {
                EXPECT_EQ(service, "svc");
                return row.lookup;
            },
            [&](const std::string&, const std::string& account, const std::string& data) {
                EXPECT_EQ(account, "alice");
                EXPECT_EQ(data, "new");
                wrote = true;
                return row.lowLevel;
            },
            "/nonexistent/secret-tool");
        test::LogRecorder recorder;
        EXPECT_EQ(store.update("svc", "alice", "new", {}), row.expected);
        EXPECT_EQ(recorder.codes(), row.codes);
        EXPECT_EQ(wrote, row.writes);
    }
}

TEST(SystemKeychainStoreStages, LookupFailureEndsTheReadBeforeTheTool) {
    test::LogRecorder recorder;
    SystemKeychainStore store(
        std::make_shared<SystemProcessRunner>(), 30,
        [](const std::string&) -> quotrix::Result<std::optional<std::string>, KeychainError> {
            return KeychainError::status(KeychainError::storeUnavailable);
        },
        SystemKeychainStore::secretServiceValueUpdate(), "/nonexistent/secret-tool");
    EXPECT_EQ(store.read("svc", {}),
              KeychainReadResult(KeychainError::status(KeychainError::storeUnavailable)));
    EXPECT_EQ(recorder.codes(), std::vector<std::string>{"KC-01"});
}

} // namespace
} // namespace tandrel
