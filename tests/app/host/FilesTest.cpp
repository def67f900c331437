/*
 * Checks the file operations that other code relies on for private data: a bounded read, a
 * replacement in one step, and a lock. Each group runs a table of paths, from ordinary files to
 * links, FIFOs and folders, and compares the outcome with an expected value or error. Failures
 * come back as values in the result, so a test looks at ok() before it uses the content. A lock
 * lives as long as the object in its result, which is why the lock tests move, release or
 * overwrite that object.
 */
#include "app/host/Files.h"

#include "tests/support/TestSupport.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <stop_token>
#include <sys/stat.h>
#include <unistd.h>

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using Files::ReadError;

// Every kind of path a user or an attacker can put where a file is expected: read at once,
// never blocking, never past the limit, never throwing.
TEST(Files, ReadTakesRegularFilesWithinTheLimitOnly) {
    test::TemporaryDirectory folder;
    const fs::path base = folder.path();
    test::writeFile(base / "small", "{\"a\":1}");
    // The limit is inclusive: 64 bytes are accepted and the 65 of the next file are refused.
    test::writeFile(base / "at-limit", std::string(64, 'x'));
    test::writeFile(base / "past-limit", std::string(65, 'x'));
    fs::create_directory(base / "folder");
    ASSERT_EQ(::mkfifo((base / "fifo").c_str(), 0600), 0);
    // A read that followed this link and trusted the device would never come to an end.
    fs::create_symlink("/dev/zero", base / "zero");
    fs::create_symlink(base / "small", base / "link");
    test::writeFile(base / "secret", "x");
    ::chmod((base / "secret").c_str(), 0);
    // A row sets either the expected bytes or the expected error. The "no permission" row sets
    // neither when run as root, who can read the file anyway, and then only the time is checked.
    struct Case {
        const char* name = "";
        fs::path path = {};
        Files::ReadOptions options = {};
        std::optional<std::string> bytes = std::nullopt;
        std::optional<ReadError> error = std::nullopt;
    };
    // "small/x" fails because a parent is a file and not a folder, yet it counts as missing too.
    // /proc/self/pagemap is a regular file that reports size 0, so the limit has to hold for the
    // bytes actually read and not just for the reported size.
    const Case cases[] = {
        {.name = "small", .path = base / "small", .bytes = "{\"a\":1}"},
        {.name = "at the limit", .path = base / "at-limit", .bytes = std::string(64, 'x')},
        {.name = "past the limit", .path = base / "past-limit", .error = ReadError::tooLarge},
        {.name = "missing", .path = base / "none", .error = ReadError::missing},
        {.name = "under a file", .path = base / "small" / "x", .error = ReadError::missing},
        {.name = "folder", .path = base / "folder", .error = ReadError::notRegular},
        {.name = "root", .path = "/", .error = ReadError::notRegular},
        {.name = "FIFO without a writer", .path = base / "fifo", .error = ReadError::notRegular},
        {.name = "link to /dev/zero", .path = base / "zero", .error = ReadError::notRegular},
        {.name = "endless /proc file", .path = "/proc/self/pagemap", .error = ReadError::tooLarge},
        {.name = "link followed", .path = base / "link", .bytes = "{\"a\":1}"},
        {.name = "link refused",
         .path = base / "link",
         .options = {.followSymbolicLink = false},
         .error = ReadError::unreadable},
        {.name = "no permission",
         .path = base / "secret",
         .error = ::geteuid() == 0 ? std::nullopt : std::optional(ReadError::unreadable)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = std::chrono::steady_clock::now();
        const Files::ReadResult read = Files::read(c.path, 64, c.options);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        if (c.error) {
            ASSERT_FALSE(read.ok());
            EXPECT_EQ(read.error(), *c.error);
        } else if (c.bytes) {
            // ASSERT, because the next line takes the value out of the result and there is none
            // after an error.
            ASSERT_TRUE(read.ok()) << Files::describe(read.error(), 64);
            EXPECT_EQ(*read, *c.bytes);
        }
    }
    // The error carries no number, so the limit is passed in again to word the message.
    EXPECT_EQ(Files::describe(ReadError::tooLarge, Files::credentialLimit), "is larger than 1 MiB");
}

// Returns the permission bits with setuid, setgid and sticky included. When stat fails the answer
// is 07777, which cannot be mistaken for the 0600 the tests expect.
mode_t modeOf(const fs::path& path) {
    struct stat status{};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 07777;
}

// The one way to write an owner-only file: whole or not at all, 0600 even over a file that
// was readable by others, through a link to its target when the file must exist, and never
// creating a file that must exist.
TEST(Files, ReplaceWritesOwnerOnlyFilesInOneStep) {
    test::TemporaryDirectory folder;
    const fs::path base = folder.path();
    test::writeFile(base / "open", "old");
    ::chmod((base / "open").c_str(), 0644);
    test::writeFile(base / "target", "old");
    fs::create_symlink(base / "target", base / "link");
    struct Case {
        const char* name = "";
        fs::path path = {};
        Files::ReplaceOptions options = {};
        bool written = true;
        // Differs from `path` only for the link, where the bytes must arrive in the target. It
        // stays empty in rows that expect no write.
        fs::path result = {}; // where the bytes end up
    };
    const Case cases[] = {
        {.name = "new file", .path = base / "new", .result = base / "new"},
        {.name = "readable by others", .path = base / "open", .result = base / "open"},
        {.name = "existing through a link",
         .path = base / "link",
         .options = {.existingOnly = true},
         .result = base / "target"},
        {.name = "existing only, absent",
         .path = base / "absent",
         .options = {.existingOnly = true},
         .written = false},
        {.name = "folder missing", .path = base / "none" / "file", .written = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Files::replace(c.path, "new bytes", c.options), c.written);
        if (c.written) {
            EXPECT_EQ(test::readFile(c.result), "new bytes");
            EXPECT_EQ(modeOf(c.result), 0600u);
        } else {
            // A refused write creates nothing, neither the absent file nor the missing folder
            // above the other one.
            EXPECT_FALSE(fs::exists(c.path));
        }
    }
    // Renaming a new file onto the link's own path would have turned the link into a regular file.
    EXPECT_TRUE(fs::is_symlink(base / "link"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(base))
        ++entries;
    // The four are "open", "target", "link" and "new".
    EXPECT_EQ(entries, 4u) << "no temporary file is left behind";
}

// The lock's two users: a lock file made on demand (one instance, recovery) and an existing file
// that must stay the one locked (a running attempt's backup).
TEST(Files, LockExcludesOtherHoldersOfTheSameFile) {
    test::TemporaryDirectory folder;
    const fs::path base = folder.path();
    const fs::path made = base / "made.lock";

    auto first = Files::lock(made);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->holds());
    EXPECT_EQ(modeOf(made), 0600u);
    // Asked from the same process on purpose: a lock that belongs to the process, like a POSIX
    // record lock, would be granted a second time.
    auto second = Files::lock(made);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), Files::LockError::busy) << "a second open of the file is excluded";

    std::stop_source stopped;
    // Stopped before the call, so the 30 seconds must not be waited out. Giving up is reported as
    // busy, the same error as a lock that was refused outright.
    stopped.request_stop();
    auto waited =
        Files::lock(made, {.wait = std::chrono::seconds(30), .stop = stopped.get_token()});
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), Files::LockError::busy) << "a stopped wait gives up at once";

    // Moving the lock out of `first` makes `held` its owner, so releasing `held` is enough to free
    // the file.
    Files::FileLock held = std::move(first).value();
    held.release();
    EXPECT_FALSE(held.holds());
    EXPECT_TRUE(Files::lock(made)) << "released";

    test::writeFile(base / "existing", "x");
    fs::create_symlink(base / "existing", base / "link");
    fs::create_directory(base / "folder");
    struct Case {
        const char* name = "";
        fs::path path = {};
        Files::LockOptions options = {};
        std::optional<Files::LockError> error = {};
    };
    // A file that is absent and may not be made is reported as busy, while a link or a missing
    // parent folder is unusable. The link is refused although its target could be locked directly,
    // as the first row shows.
    const Case cases[] = {
        {.name = "existing", .path = base / "existing", .options = {.create = false}},
        {.name = "absent, not made",
         .path = base / "absent",
         .options = {.create = false},
         .error = Files::LockError::busy},
        {.name = "through a link", .path = base / "link", .error = Files::LockError::unusable},
        {.name = "folder missing",
         .path = base / "none" / "file.lock",
         .error = Files::LockError::unusable},
        {.name = "a folder itself", .path = base / "folder", .options = {.create = false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Dropped at the end of each round, so no row holds a lock while the next one runs.
        const auto result = Files::lock(c.path, c.options);
        EXPECT_EQ(result.ok(), !c.error.has_value());
        if (c.error && !result.ok()) {
            EXPECT_EQ(result.error(), *c.error);
        }
    }
    EXPECT_FALSE(fs::exists(base / "absent"));
}

// A folder's lock leaves no file behind, excludes a second holder, and the kernel names its
// holder: the process that took it.
TEST(Files, AFolderIsLockedWithoutAFileAndItsHolderIsNamed) {
    test::TemporaryDirectory folder;
    EXPECT_EQ(Files::lockHolder(folder.path()), std::nullopt);
    // The folder itself is opened and locked, so there is nothing to create.
    auto held = Files::lock(folder.path(), {.create = false});
    ASSERT_TRUE(held);
    EXPECT_TRUE(fs::is_empty(folder.path()));
    const auto second = Files::lock(folder.path(), {.create = false});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), Files::LockError::busy);
    EXPECT_EQ(Files::lockHolder(folder.path()), ::getpid());
    // Putting an error into the result destroys the lock it held, and that releases the folder.
    // The next line sees that no holder is left.
    held = Files::LockError::busy;
    EXPECT_EQ(Files::lockHolder(folder.path()), std::nullopt);
}

} // namespace
} // namespace tandrel
