// Putting back saved sessions, with a real credentials file: what each kind of bad backup does
// to the store (nothing), which backup is put back, and which are passed over and named.

#include "app/host/Files.h"
#include "app/host/UserAccount.h"
#include "app/sources/ClaudeCodeKeychain.h"
#include "app/sources/ClaudeCodeSource.h"
#include "app/sources/ClaudeCredentialsFileStore.h"
#include "kit/Digest.h"
#include "tests/app/sources/SourceFakes.h"
#include "tests/support/Secrets.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandrel::test {
namespace {

namespace fs = std::filesystem;
using tandrel::test::PrintTo;
using ::testing::HasSubstr;

std::string session(const std::string& access) {
    return R"({"claudeAiOauth":{"accessToken":")" + access +
           R"(","refreshToken":"sk-ant-ort01-refresh","expiresAt":1800000000000}})";
}

const std::string original = secret(session("sk-ant-oat01-RECOVERY-original"));
const std::string phoneSession = secret(session("sk-ant-oat01-RECOVERY-phone"));
const std::string working = secret(session("sk-ant-oat01-RECOVERY-working-now"));

std::string user() {
    return UserAccount::userName(::geteuid()).value_or(std::to_string(::geteuid()));
}

// A home folder with the credentials file and saved sessions of earlier runs.
struct Home {
    TemporaryDirectory folder;
    std::shared_ptr<ClaudeCredentialsFileStore> file =
        std::make_shared<ClaudeCredentialsFileStore>(folder.path() / ".claude");
    ClaudeCodeSource source{std::make_shared<FirstHoldingKeychainStore>(
                                std::vector<std::shared_ptr<const KeychainStoring>>{file}),
                            std::make_shared<FakeClaude>(),
                            std::make_shared<FakeLocator>(),
                            quotrix::UsageClient(nullptr, 15),
                            (folder.path() / "claude-session-backup-THIS-RUN.json").string(),
                            30,
                            quotrix::systemNow};

    Home() {
        fs::create_directories(folder.path() / ".claude");
        store(working);
    }

    fs::path credentials() const { return file->filePath(); }
    void store(const std::string& bytes) const {
        writeFile(credentials(), bytes);
        ::chmod(credentials().c_str(), 0600);
    }
    std::optional<std::string> stored() const {
        return fs::exists(credentials()) ? std::optional(readFile(credentials())) : std::nullopt;
    }
    std::string path(const std::string& name) const {
        return (folder.path() / ("claude-session-backup-" + name + ".json")).string();
    }
    // A saved session of an earlier run, `age` seconds old, with its record.
    // Without `found` the record is one of an earlier version, which did not say.
    void save(const std::string& name, const std::string& bytes, int age,
              const std::optional<std::string>& newSession = std::nullopt,
              std::optional<bool> found = std::nullopt) const {
        const std::string backup = path(name);
        writeFile(backup, bytes);
        ::chmod(backup.c_str(), 0600);
        std::string record = "origin 0\naccount " + user() + "\n";
        if (found)
            record += "attempt 0A1B2C3D\nfound " + std::string(*found ? "yes" : "no") + "\n";
        if (newSession)
            record += "new-session " + quotrix::sha256Hex(*newSession) + "\n";
        writeFile(SessionBackup::recordPath(backup), record);
        fs::last_write_time(backup, fs::file_time_type::clock::now() - std::chrono::seconds(age));
    }
};

struct RecoveryRow {
    const char* name;
    std::function<void(Home&)> arrange;
    // What the credentials file holds afterwards; none: there is no file.
    std::optional<std::string> stored;
    // The backup put back ("" for none), the ones passed over and those left beside it, by
    // name.
    std::string putBack;
    std::vector<std::string> skipped;
    std::vector<std::string> left;
};

class Recovery : public ::testing::TestWithParam<RecoveryRow> {};

// `tandrel recover` and the window's "Put back": the store is written only with a session,
// never emptied, and the list names the backup that is put back.
TEST_P(Recovery, WritesOnlyASessionAndNamesWhatItPassesOver) {
    const RecoveryRow& row = GetParam();
    Home home;
    row.arrange(home);
    const std::optional<std::string> named = home.source.backupToPutBack();

    const PutBackReport report = home.source.putBackWaiting({});

    EXPECT_EQ(home.stored(), row.stored);
    EXPECT_EQ(report.putBack, row.putBack.empty() ? "" : home.path(row.putBack));
    EXPECT_EQ(named.value_or(""), report.putBack) << "the list names another backup";
    std::vector<std::string> skipped;
    for (const UnusableBackup& backup : report.skipped) {
        skipped.push_back(backup.path);
        EXPECT_THAT(backup.problem, HasSubstr("cannot be used: it "));
        EXPECT_TRUE(fs::exists(backup.path)) << "a backup passed over was removed";
    }
    std::vector<std::string> expectedSkipped;
    for (const std::string& name : row.skipped)
        expectedSkipped.push_back(home.path(name));
    EXPECT_EQ(skipped, expectedSkipped);
    std::vector<std::string> left;
    for (const UnusableBackup& backup : report.left) {
        left.push_back(backup.path);
        EXPECT_TRUE(fs::exists(backup.path)) << "a backup left beside was removed";
    }
    std::vector<std::string> expectedLeft;
    for (const std::string& name : row.left)
        expectedLeft.push_back(home.path(name));
    EXPECT_EQ(left, expectedLeft);
    if (!row.putBack.empty()) {
        EXPECT_FALSE(fs::exists(home.path(row.putBack)));
        struct stat info{};
        ASSERT_EQ(::stat(home.credentials().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Backups, Recovery,
    ::testing::Values(
        RecoveryRow{.name = "Empty",
                    .arrange = [](Home& h) { h.save("A", "", 10); },
                    .stored = working,
                    .putBack = "",
                    .skipped = {"A"},
                    .left = {}},
        RecoveryRow{.name = "Truncated",
                    .arrange = [](Home& h) { h.save("A", original.substr(0, 25), 10); },
                    .stored = working,
                    .putBack = "",
                    .skipped = {"A"},
                    .left = {}},
        RecoveryRow{.name = "NotJSON",
                    .arrange = [](Home& h) { h.save("A", "\x01garbage, not JSON", 10); },
                    .stored = working,
                    .putBack = "",
                    .skipped = {"A"},
                    .left = {}},
        RecoveryRow{
            .name = "NoAccessToken",
            .arrange =
                [](Home& h) { h.save("A", R"({"claudeAiOauth":{"refreshToken":"r"}})", 10); },
            .stored = working,
            .putBack = "",
            .skipped = {"A"},
            .left = {}},
        RecoveryRow{.name = "OversizedOldestBesideValid",
                    .arrange =
                        [](Home& h) {
                            h.save("A", std::string(Files::credentialLimit + 1, ' '), 20);
                            h.save("B", original, 10);
                        },
                    .stored = original,
                    .putBack = "B",
                    .skipped = {"A"},
                    .left = {}},
        RecoveryRow{.name = "UnreadableOldestBesideValid",
                    .arrange =
                        [](Home& h) {
                            // Unreadable to a user; root reads it, and finds no session.
                            h.save("A", "\x02unreadable", 20);
                            ::chmod(h.path("A").c_str(), 0);
                            h.save("B", original, 10);
                        },
                    .stored = original,
                    .putBack = "B",
                    .skipped = {"A"},
                    .left = {}},
        RecoveryRow{.name = "BadNewestBesideValidOldest",
                    .arrange =
                        [](Home& h) {
                            h.save("A", original, 20);
                            h.save("B", "{}", 10);
                        },
                    .stored = original,
                    .putBack = "A",
                    .skipped = {"B"},
                    .left = {}},
        // Two interruptions: the later pairing saved what the earlier left in the store.
        // Without a word of either record on it, the earliest is the original.
        RecoveryRow{.name = "EarliestOfEarlierVersionsFirst",
                    .arrange =
                        [](Home& h) {
                            h.save("A", original, 20);
                            h.save("B", phoneSession, 10);
                        },
                    .stored = original,
                    .putBack = "A",
                    .skipped = {},
                    .left = {"B"}},
        // The earlier attempt's record names the session it created: the backup that holds it
        // is never put back, however old.
        RecoveryRow{.name = "ASessionAnAttemptCreatedIsPassedOver",
                    .arrange =
                        [](Home& h) {
                            h.save("B", phoneSession, 20);
                            h.save("A", original, 10, phoneSession);
                        },
                    .stored = original,
                    .putBack = "A",
                    .skipped = {},
                    .left = {"B"}},
        // A record that says its bytes are this computer's session as found comes first,
        // before those that do not say and those that say otherwise.
        RecoveryRow{.name = "FoundAsThisComputersSessionFirst",
                    .arrange =
                        [](Home& h) {
                            h.save("C", phoneSession, 30, std::nullopt, false);
                            h.save("B", phoneSession, 20);
                            h.save("A", original, 10, std::nullopt, true);
                        },
                    .stored = original,
                    .putBack = "A",
                    .skipped = {},
                    .left = {"B", "C"}},
        RecoveryRow{.name = "StoreFileMissing",
                    .arrange =
                        [](Home& h) {
                            fs::remove(h.credentials());
                            h.save("A", original, 10);
                        },
                    .stored = original,
                    .putBack = "A",
                    .skipped = {},
                    .left = {}},
        RecoveryRow{.name = "StoreFolderMissing",
                    .arrange =
                        [](Home& h) {
                            fs::remove_all(h.credentials().parent_path());
                            h.save("A", original, 10);
                        },
                    .stored = original,
                    .putBack = "A",
                    .skipped = {},
                    .left = {}}),
    RowName());

// Discovery, as `tandrel list` runs it, writes a backup back only when it holds a session; one
// whose bytes the store holds is a leftover even without its record.
TEST(RecoveryDiscovery, WritesNoBadBackupAndRemovesALeftoverWithoutRecord) {
    Home home;
    home.store(phoneSession);
    // Its record says the store holds the session its attempt made: a restore would be due.
    home.save("GARBAGE", "\x03garbage", 20, phoneSession);
    home.save("NORECORD", phoneSession, 10);
    fs::remove(SessionBackup::recordPath(home.path("NORECORD")));

    const RecoveryReport report = home.source.mendInterrupted({});

    EXPECT_EQ(home.stored(), phoneSession);
    // The store holds the very bytes of the one without record: a plain leftover.
    EXPECT_EQ(report.mended, std::vector<std::string>{home.path("NORECORD")});
    ASSERT_EQ(report.unusable.size(), 1u);
    EXPECT_EQ(report.unusable.front().path, home.path("GARBAGE"));
    EXPECT_TRUE(fs::exists(home.path("GARBAGE")));
    EXPECT_FALSE(fs::exists(home.path("NORECORD")));
}

// A kill during an atomic write leaves its temporary copy; the next start removes those older
// than every running attempt, and leaves a running attempt's younger ones and its backup.
TEST(RecoveryDiscovery, RemovesStrayCopiesOlderThanEveryRunningAttempt) {
    Home home;
    const auto age = [](const fs::path& path, int minutes) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(minutes));
    };
    const fs::path strayBackup = home.folder.path() / ".claude-session-backup-OLD.json.Ab12Cd";
    const fs::path strayRecord =
        home.folder.path() / ".claude-session-backup-OLD.json.record.Ef34Gh";
    const fs::path strayCredentials =
        home.credentials().parent_path() / "..credentials.json.Ij56Kl";
    const fs::path fresh = home.folder.path() / ".claude-session-backup-NEW.json.Mn78Op";
    const fs::path youngerThanRunning = home.folder.path() / ".claude-session-backup-X.json.Qr90St";
    const fs::path unrelated = home.credentials().parent_path() / ".other.json.Uv12Wx";
    const fs::path oldLock = home.folder.path() / ".claude-session-recovery.lock";
    writeFile(oldLock, "");
    for (const fs::path& path :
         {strayBackup, strayRecord, strayCredentials, fresh, youngerThanRunning, unrelated})
        writeFile(path, original);
    for (const fs::path& path : {strayBackup, strayRecord, strayCredentials, unrelated})
        age(path, 90);
    age(youngerThanRunning, 10);

    // Another attempt has run for 20 minutes and holds its backup.
    home.save("RUNNING", original, 20 * 60);
    // A lock on another open file of the same file is another holder, as in another process.
    Files::FileDescriptor held(::open(home.path("RUNNING").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);

    home.source.mendInterrupted({});

    EXPECT_FALSE(fs::exists(strayBackup));
    EXPECT_FALSE(fs::exists(strayRecord));
    EXPECT_FALSE(fs::exists(strayCredentials));
    EXPECT_TRUE(fs::exists(fresh)) << "a write in progress lost its file";
    EXPECT_TRUE(fs::exists(youngerThanRunning)) << "the running attempt's own";
    EXPECT_TRUE(fs::exists(unrelated));
    EXPECT_TRUE(fs::exists(home.path("RUNNING")));
    EXPECT_FALSE(fs::exists(oldLock)) << "the lock file of earlier versions";
    // The running attempt's backup waits for nobody: it is not offered to be put back.
    EXPECT_EQ(home.source.backupToPutBack(), std::nullopt);
}

} // namespace
} // namespace tandrel::test
