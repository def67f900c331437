/*
 * Exercises the start lock that keeps a second instance out, and the request such a second start
 * sends to the running window. The lock is taken in two ways: straight from a folder path, and
 * from the result of the XDG_RUNTIME_DIR lookup, whose problem text decides whether the lock
 * guards anything. In both cases the returned object is the lock, and destroying it is the
 * release. The last test pairs a listener on the test thread with an asking thread and counts the
 * signals that arrive.
 */
#include "app/flow/SingleInstance.h"

#include "tests/support/ScopedEnv.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/QtTestSupport.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

TEST(SingleInstance, TheLockHasOneHolderAtATimeAndIsFreedWithIt) {
    test::TemporaryDirectory folder;
    auto first = SingleInstance::acquire(folder.path());
    ASSERT_NE(first, nullptr);
    // The refusal is a null pointer, and it applies inside one process too: `first` is still alive
    // here, so asking again for the same folder must fail.
    EXPECT_EQ(SingleInstance::acquire(folder.path()), nullptr);
    struct stat info{};
    ASSERT_EQ(::stat((folder.path() / "tandrel.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Destroying the object frees the lock. The lock file may stay, so the next acquire must
    // succeed over whatever is left of it.
    first.reset();
    EXPECT_NE(SingleInstance::acquire(folder.path()), nullptr);
}

// A runtime folder that another user owns or may write to would let that user take the lock
// first or swap its file: it guards nothing, and the folder's problem is named.
TEST(SingleInstance, OnlyAPrivateFolderOfThisUserHoldsTheLock) {
    test::TemporaryDirectory base;
    struct Case {
        const char* name;
        std::function<std::string(const std::filesystem::path&)> make; // the XDG_RUNTIME_DIR
        std::string problem;                                           // "" when it guards
    };
    const auto folder = [](const std::filesystem::path& at, mode_t mode) {
        // The mode passed at creation would be cut down by the umask, so chmod sets the exact bits
        // afterwards, for example 0770 or 01777.
        std::filesystem::create_directory(at);
        ::chmod(at.c_str(), mode);
        return at.string();
    };
    const Case cases[] = {
        {"private", [&](const auto& b) { return folder(b / "private", 0700); }, ""},
        {"readable by others", [&](const auto& b) { return folder(b / "readable", 0755); }, ""},
        {"writable by the group", [&](const auto& b) { return folder(b / "group", 0770); },
         "can be written by other users"},
        {"writable by anyone", [&](const auto& b) { return folder(b / "world", 01777); },
         "can be written by other users"},
        {"another user's",
         [&](const auto& b) {
             // Mode 0700 passes the permission check, so after the chown the owner is the one
             // thing left to object to.
             const std::string path = folder(b / "foreign", 0700);
             // Root hands it to nobody; anyone else finds such a folder in /proc.
             return ::geteuid() == 0 && ::chown(path.c_str(), 65534, 65534) == 0
                        ? path
                        : std::string("/proc/1");
         },
         "belongs to another user"},
        {"missing", [&](const auto& b) { return (b / "none").string(); }, "does not exist"},
        {"a file",
         [&](const auto& b) {
             test::writeFile(b / "file", "");
             return (b / "file").string();
         },
         "is not a folder"},
        {"relative", [&](const auto&) { return std::string("run/user"); },
         "is not an absolute path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make(base.path());
        // Set before the lookup, which has to see this case's value.
        const test::ScopedEnv runtime("XDG_RUNTIME_DIR", path);
        const SingleInstance::RuntimeFolder found = SingleInstance::runtimeFolder();
        EXPECT_EQ(found.path, path);
        EXPECT_EQ(found.problem, c.problem);
        // A folder with a problem still yields an object, unlike a lock that is already held,
        // which yields null. A caller therefore has to ask guards() to learn whether a second
        // start is really kept out.
        const auto lock = SingleInstance::acquire(found);
        ASSERT_NE(lock, nullptr);
        EXPECT_EQ(lock->guards(), c.problem.empty());
    }
}

TEST(SingleInstance, ASecondStartReachesTheListeningWindowAndNothingElse) {
    test::ensureQtApp();
    test::TemporaryDirectory folder;
    // Nobody listens: the holder is a terminal pairing.
    EXPECT_FALSE(SingleInstance::askToRaise(folder.path(), 200));

    SingleInstance::RaiseListener listener(folder.path());
    ASSERT_TRUE(listener.isListening());
    int raised = 0;
    QObject::connect(&listener, &SingleInstance::RaiseListener::raiseRequested, [&] { ++raised; });
    for (int round = 1; round <= 2; ++round) {
        // -1 means no answer yet, 0 that nobody was reached, 1 that the window was. It is atomic
        // because the asking thread writes it while this thread polls it.
        std::atomic<int> answer{-1};
        std::thread second(
            [&] { answer = SingleInstance::askToRaise(folder.path(), 2000) ? 1 : 0; });
        // EXPECT rather than ASSERT: leaving the test here would destroy a joinable std::thread,
        // which ends the process.
        EXPECT_TRUE(test::waitUntil([&] { return answer >= 0; }));
        second.join();
        EXPECT_EQ(answer, 1);
        // One signal for each request, and the listener still serves the second round after
        // answering the first.
        EXPECT_EQ(raised, round);
    }
}

} // namespace
} // namespace tandrel
