/*
 * Checks what a start needs before any window exists: finding the resource folder, loading the
 * profile files from it, and naming a backup file. Loading is driven through small folders written
 * for each test, and the results are reduced to identifiers so that selection and order are
 * compared together. Finding the folder is tried against the real build tree, an installed layout
 * and a place with neither. Failures show up as empty results, so an empty root can be handed
 * straight on to the loader.
 */
#include "app/flow/Startup.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

namespace tandrel {
namespace {

namespace fs = std::filesystem;

// Builds a small profile that loads. Both arguments go into the JSON as they are, so a quote or
// backslash in them would break the file.
std::string profileText(const std::string& id, const std::string& label) {
    return R"({"id": ")" + id + R"(", "label": ")" + label +
           R"(", "request": {"url": "https://example.com/u"}, "quotas": []})";
}

// Keeps the order of the profiles, so comparing the result checks sorting as well as selection.
std::vector<std::string> ids(const std::vector<quotrix::ProviderProfile>& profiles) {
    std::vector<std::string> result;
    for (const auto& profile : profiles) {
        result.push_back(profile.id);
    }
    return result;
}

TEST(Startup, ProfilesAreSortedByLabelInScalarOrderAndTheStableOrderKeepsTies) {
    test::TemporaryDirectory root;
    fs::create_directory(root.path() / "profiles");
    test::writeFile(root.path() / "profiles/1.json", profileText("b", "beta"));
    test::writeFile(root.path() / "profiles/2.json", profileText("a-lower", "alpha"));
    // Capital A (U+0041) sorts before small a (U+0061), so "Alpha" comes ahead of "alpha" although
    // its file name comes later.
    test::writeFile(root.path() / "profiles/3.json", profileText("a-upper", "Alpha"));
    // Ä is U+00C4, above all ASCII letters, so this label ends up after "beta". Sorting by a
    // language's rules would usually put it next to A.
    test::writeFile(root.path() / "profiles/4.json", profileText("z", "Ärger"));
    // The same label as 1.json. The tie keeps the order of the file names, so "b" stays ahead of
    // "b2".
    test::writeFile(root.path() / "profiles/5.json", profileText("b2", "beta"));
    EXPECT_EQ(ids(Startup::loadResourceProfiles(root.path())),
              (std::vector<std::string>{"a-upper", "a-lower", "b", "b2", "z"}));
}

TEST(Startup, BrokenUnreadableAndExcludedFilesAreSkippedSilently) {
    test::TemporaryDirectory root;
    const fs::path folder = root.path() / "profiles";
    fs::create_directory(folder);
    test::writeFile(folder / "good.json", profileText("good", "Good"));
    // The JSON stops after the label's colon, so parsing itself fails. The next file parses but
    // has a number where the identifier should be a string.
    test::writeFile(folder / "broken.json", R"({"id": "broken", "label": )");
    test::writeFile(folder / "wrong-type.json", R"({"id": 5, "label": "x"})");
    test::writeFile(folder / "locked.json", profileText("locked", "Locked"));
    // The mode is taken away after writing, since a file with mode 0 could not be opened for
    // writing by an ordinary user.
    chmod((folder / "locked.json").c_str(), 0);
    // These four are well formed, so it is their name that keeps them out. File name and
    // identifier are the same here, so the test does not say which of the two counts.
    for (const char* id : {"example", "collector", "claude-code", "codex"}) {
        test::writeFile(folder / (std::string(id) + ".json"), profileText(id, id));
    }
    // A valid profile that is left out for its suffix alone.
    test::writeFile(folder / "notes.txt", profileText("txt", "Text"));
    const auto loaded = ids(Startup::loadResourceProfiles(root.path()));
    // root can read a file whatever its mode; everyone else cannot read "locked".
    if (geteuid() == 0) {
        EXPECT_EQ(loaded, (std::vector<std::string>{"good", "locked"}));
    } else {
        EXPECT_EQ(loaded, std::vector<std::string>{"good"});
    }
}

TEST(Startup, WithoutAProfilesFolderTheTopLevelIsRead) {
    test::TemporaryDirectory root;
    test::writeFile(root.path() / "top.json", profileText("top", "Top"));
    EXPECT_EQ(ids(Startup::loadResourceProfiles(root.path())), std::vector<std::string>{"top"});
    fs::create_directory(root.path() / "profiles"); // an empty folder wins over the top level
    EXPECT_TRUE(Startup::loadResourceProfiles(root.path()).empty());
    // An empty path and a missing folder both give an empty list and no exception.
    EXPECT_TRUE(Startup::loadResourceProfiles({}).empty());
    EXPECT_TRUE(Startup::loadResourceProfiles(root.path() / "missing").empty());
}

TEST(Startup, TheResourceFolderIsFoundInTheBuildTreeAndTheInstalledTree) {
    // The build tree this test was built in: <build>/app/main holds the executable.
    EXPECT_EQ(Startup::resourceRoot(fs::path(TANDREL_BINARY_DIR) / "app" / "main"),
              fs::path(TANDREL_BINARY_DIR));
    EXPECT_FALSE(Startup::loadResourceProfiles(
                     Startup::resourceRoot(fs::path(TANDREL_BINARY_DIR) / "app" / "main"))
                     .empty());

    test::TemporaryDirectory prefix;
    fs::create_directories(prefix.path() / "bin");
    // The installed layout is recognised from the executable's folder: <prefix>/bin leads to
    // <prefix>/share/tandrel.
    fs::create_directories(prefix.path() / "share/tandrel/profiles");
    EXPECT_EQ(Startup::resourceRoot(prefix.path() / "bin"), prefix.path() / "share/tandrel");

    test::TemporaryDirectory nowhere;
    // With neither layout around it the answer is an empty path, which loadResourceProfiles turns
    // into an empty list.
    EXPECT_TRUE(Startup::resourceRoot(nowhere.path() / "bin").empty());
}

TEST(Startup, TheBackupPathIsHomeThenAFreshUppercaseUUID) {
    const std::string first = Startup::makeBackupPath("/home/ada");
    const std::string second = Startup::makeBackupPath("/home/ada");
    // The fixed 4 is the UUID's version digit for random identifiers, and [89AB] is its variant
    // digit. regex_match has to cover the whole string, so nothing may follow ".json".
    const std::regex form(
        "/home/ada/claude-session-backup-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
        "[0-9A-F]{12}\\.json");
    EXPECT_TRUE(std::regex_match(first, form)) << first;
    EXPECT_TRUE(std::regex_match(second, form)) << second;
    EXPECT_NE(first, second);
}

} // namespace
} // namespace tandrel
