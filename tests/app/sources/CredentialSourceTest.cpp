/*
 * Pins the string forms of provider kinds and the equality, messages and case names of collection
 * errors. Kinds are converted from string to enum and back, and errors are built through their
 * factories and compared as values. The tests share no state.
 */
#include "app/sources/CredentialSource.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace tandrel {
namespace {

TEST(ProviderKind, ConstructsOnlyFromTheExactRawValues) {
    struct Row {
        const char* raw;
        std::optional<ProviderKind> kind;
    };
    // Matching is exact: a different capital ("Codex"), a trailing space ("codex ") or an empty
    // string gives nullopt, with no trimming or case folding.
    const std::vector<Row> rows = {
        {"claudeCode", ProviderKind::claudeCode},
        {"codex", ProviderKind::codex},
        {"apiKey", ProviderKind::apiKey},
        {"ClaudeCode", std::nullopt},
        {"Codex", std::nullopt},
        {"apikey", std::nullopt},
        {"codex ", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(providerKindFromRawValue(row.raw), row.kind) << row.raw;
}

TEST(ProviderKind, AllCasesInDeclarationOrderRoundTrip) {
    std::vector<std::string> raws;
    // Each kind must survive the trip to its raw value and back, while the collected strings keep
    // the iteration order for the check after the loop.
    for (ProviderKind kind : allProviderKinds) {
        raws.emplace_back(rawValue(kind));
        EXPECT_EQ(providerKindFromRawValue(rawValue(kind)), kind);
    }
    // Adding, removing or reordering a kind in allProviderKinds fails here until this list is
    // changed to match.
    EXPECT_EQ(raws, (std::vector<std::string>{"claudeCode", "codex", "apiKey"}));
}

// Both parts count: the same text under another case differs, as does the same case with another
// text.
TEST(CollectError, EqualWhenCaseAndTextAreEqual) {
    EXPECT_EQ(CollectError::rejected("No."), CollectError::rejected("No."));
    EXPECT_NE(CollectError::rejected("No."), CollectError::rejected("No!"));
    EXPECT_NE(CollectError::rejected("No."), CollectError::noCredential("No."));
    EXPECT_EQ(CollectError::cancelled(), CollectError::cancelled());
}

TEST(CollectError, MessagesAndLoggedCaseNames) {
    struct Row {
        CollectError error;
        const char* message;
        const char* caseName;
    };
    // The factories that take a text give it back unchanged as the message; cancelled() takes none
    // and supplies "Cancelled." itself.
    const std::vector<Row> rows = {
        {CollectError::notInstalled("A."), "A.", "not-installed"},
        {CollectError::noCredential("B."), "B.", "no-credential"},
        {CollectError::rejected("C."), "C.", "rejected"},
        {CollectError::restoreFailed("D."), "D.", "restore-failed"},
        {CollectError::cancelled(), "Cancelled.", "cancelled"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.error.message(), row.message);
        EXPECT_EQ(row.error.caseName(), row.caseName);
    }
}

} // namespace
} // namespace tandrel
