/*
 * Compares the texts for the Codex collection, character for character, with literal copies, by
 * walking one table of name, actual text and expected wording.
 */
#include "app/sources/CodexTexts.h"

#include <gtest/gtest.h>
#include <string>

namespace tandrel {
namespace {

// The one place the wording of the Codex collection's texts is pinned; every other test names
// them.
TEST(CodexTexts, TheWordingOfEveryText) {
    // Both sides are std::string, so fixed texts and the result of a call such as expired("2
    // days") fit one table and are compared by content.
    struct Row {
        const char* name;
        std::string text;
        std::string wording;
    };
    // The wordings are written out in full instead of being built from the constants, so a changed
    // text fails here until its row is changed too.
    const Row rows[] = {
        {.name = "progressExpiry",
         .text = std::string(CodexTexts::progressExpiry),
         .wording = "Checking the token's expiry…"},
        {.name = "progressUsage",
         .text = std::string(CodexTexts::progressUsage),
         .wording = "Checking it still reads usage…"},
        {.name = "notInstalled",
         .text = std::string(CodexTexts::notInstalled),
         .wording = "Not installed: the `codex` command was not found. Install Codex (`npm "
                    "install -g @openai/codex`) to pair it."},
        {.name = "expiredRow",
         .text = std::string(CodexTexts::expiredRow),
         .wording = "Expired — run `codex` in a terminal to sign in again"},
        {.name = "noFileCredential",
         .text = std::string(CodexTexts::noFileCredential),
         .wording = "No Codex file credential was found. Run `codex` in a terminal and sign in "
                    "first. Tandrel supports the file store at $CODEX_HOME/auth.json; Codex "
                    "credentials kept in the Secret Service or only in memory cannot be paired."},
        {.name = "expired",
         .text = CodexTexts::expired("2 days"),
         .wording = "The Codex token expired 2 days ago. Run `codex` in a terminal to refresh "
                    "it, then try again."},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports all differing rows, each
    // by its name.
    for (const Row& row : rows)
        EXPECT_EQ(row.text, row.wording) << row.name;
}

} // namespace
} // namespace tandrel
