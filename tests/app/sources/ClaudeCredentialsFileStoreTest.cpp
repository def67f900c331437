#include "app/sources/ClaudeCredentialsFileStore.h"

#include "app/host/UserAccount.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Secrets.h"
#include "tests/support/TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandrel {
namespace {

namespace fs = std::filesystem;

const std::string service(ClaudeCredentialsFileStore::service);

class CredentialsFile : public ::testing::Test {
private:
    test::TemporaryDirectory temporary_;

protected:
    fs::path folder() const { return temporary_.path() / ".claude"; }
    fs::path file() const { return folder() / ".credentials.json"; }
    void writeCredentials(const std::string& bytes,
                          fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
        fs::create_directories(folder());
        test::writeFile(file(), bytes);
        fs::permissions(file(), mode);
    }
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder()))
            names.push_back(entry.path().filename().string());
        return names;
    }
    const std::string owner = UserAccount::userName(geteuid()).value_or("?");
    ClaudeCredentialsFileStore store{folder()};
};

TEST(ClaudeCredentialsFolder, ConfigurationFolderElseHomeDotClaude) {
    const test::ScopedEnv home("HOME", "/home/someone");
    {
        const test::ScopedEnv named("CLAUDE_CONFIG_DIR", "/srv/claude-config");
        EXPECT_EQ(ClaudeCredentialsFileStore::defaultFolder(), fs::path("/srv/claude-config"));
    }
    {
        const test::ScopedEnv empty("CLAUDE_CONFIG_DIR", "");
        EXPECT_EQ(ClaudeCredentialsFileStore::defaultFolder(), fs::path("/home/someone/.claude"));
    }
    const test::ScopedEnv unset("CLAUDE_CONFIG_DIR", std::nullopt);
    EXPECT_EQ(ClaudeCredentialsFileStore::defaultFolder(), fs::path("/home/someone/.claude"));
    EXPECT_EQ(ClaudeCredentialsFileStore().filePath(),
              fs::path("/home/someone/.claude/.credentials.json"));
}

TEST_F(CredentialsFile, ReadReturnsTheOwnersNameAndTheExactBytes) {
    const std::vector<std::string> contents = test::secrets({
        "{\"claudeAiOauth\":{\"accessToken\":\"sk-ant-oat01-x\"}}",
        "{\"claudeAiOauth\":{}}\n",
        "ends in two line breaks\n\n",
        std::string("binary \xFF\x00 bytes", 16),
    });
    for (const std::string& bytes : contents) {
        writeCredentials(bytes);
        test::LogRecorder recorder;
        EXPECT_EQ(store.read(service, {}),
                  KeychainReadResult(std::optional(KeychainItem{owner, bytes})));
        EXPECT_EQ(recorder.codes(), (std::vector<std::string>{"KC-01", "KC-03", "KC-07"}));
        // The lines name the store really read.
        EXPECT_EQ(recorder.messages(),
                  (std::vector<std::string>{"credentials file metadata lookup started",
                                            "protected credentials file read started",
                                            "protected credentials file read succeeded"}));
        for (const std::string& line : recorder.lines())
            EXPECT_EQ(line.find(bytes), std::string::npos);
    }
}

TEST_F(CredentialsFile, AbsentOrUnusableFileOutcomes) {
    struct Row {
        std::string description;
        std::function<void()> prepare;
        std::string service;
        KeychainReadResult expected;
        std::string lastCode;
    };
    const std::vector<Row> rows = {
        {"missing folder", [] {}, service, std::optional<KeychainItem>(), "KC-02"},
        {"folder without the file", [&] { fs::create_directories(folder()); }, service,
         std::optional<KeychainItem>(), "KC-02"},
        {"another service", [&] { writeCredentials("{}"); }, "Codex-credentials",
         std::optional<KeychainItem>(), "KC-02"},
        {"empty file", [&] { writeCredentials(""); }, service, KeychainError::unexpectedFormat(),
         "KC-06"},
        {"a folder in the file's place",
         [&] {
             fs::remove_all(folder());
             fs::create_directories(file());
         },
         service, KeychainError::unexpectedFormat(), "KC-01"},
    };
    for (const Row& row : rows) {
        row.prepare();
        test::LogRecorder recorder;
        EXPECT_EQ(store.read(row.service, {}), row.expected) << row.description;
        EXPECT_EQ(recorder.codes().back(), row.lastCode) << row.description;
    }
}

TEST_F(CredentialsFile, UpdateReplacesTheFileOwnerOnly) {
    writeCredentials("original", fs::perms::owner_read | fs::perms::owner_write |
                                     fs::perms::group_read | fs::perms::others_read);
    test::LogRecorder recorder;
    EXPECT_EQ(store.update(service, owner, "replacement\n", {}), std::nullopt);
    EXPECT_EQ(test::readFile(file()), "replacement\n");
    struct stat status{};
    ASSERT_EQ(stat(file().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, geteuid());
    EXPECT_EQ(folderEntries(), std::vector<std::string>{".credentials.json"});
    EXPECT_EQ(recorder.codes(), (std::vector<std::string>{"KC-08", "KC-10"}));
    EXPECT_EQ(recorder.messages(),
              (std::vector<std::string>{"existing credentials file value update started",
                                        "existing credentials file value update succeeded"}));
}

TEST_F(CredentialsFile, UpdateRefusesAnotherAccountAndNeverCreatesTheFile) {
    struct Row {
        std::string description;
        std::optional<std::string> existing;
        std::string account;
    };
    const std::vector<Row> rows = {
        {"another account", "original", owner + "-other"},
        {"no file", std::nullopt, owner},
    };
    for (const Row& row : rows) {
        fs::remove_all(folder());
        fs::create_directories(folder());
        if (row.existing)
            writeCredentials(*row.existing);
        test::LogRecorder recorder;
        EXPECT_EQ(store.update(service, row.account, "replacement", {}),
                  KeychainUpdateResult(KeychainError::status(KeychainError::itemNotFound)))
            << row.description;
        EXPECT_EQ(recorder.codes(), (std::vector<std::string>{"KC-08", "KC-09"}));
        EXPECT_EQ(fs::exists(file()), row.existing.has_value()) << row.description;
        if (row.existing) {
            EXPECT_EQ(test::readFile(file()), *row.existing);
        }
    }
    fs::remove_all(folder());
    EXPECT_EQ(store.update(service, owner, "replacement", {}),
              KeychainUpdateResult(KeychainError::status(KeychainError::itemNotFound)));
    EXPECT_FALSE(fs::exists(folder())) << "a missing folder stays missing";
}

TEST_F(CredentialsFile, UpdateThroughALinkReplacesTheLinkedFile) {
    writeCredentials("original");
    const fs::path real = folder() / "real.json";
    fs::rename(file(), real);
    fs::create_symlink(real, file());
    EXPECT_EQ(store.update(service, owner, "replacement", {}), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(test::readFile(real), "replacement");
}

} // namespace
} // namespace tandrel
