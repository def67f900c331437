#pragma once

#include <string>
#include <string_view>

// What the Codex collection and its discovery tell the user: its progress reports, in the order
// they come, and the texts its failures and rows say. The steps they move are
// CodexSource::collectSteps().
namespace tandrel::CodexTexts {

inline constexpr std::string_view progressExpiry = "Checking the token's expiry…";
inline constexpr std::string_view progressUsage = "Checking it still reads usage…";

// The list's row texts.
inline constexpr std::string_view notInstalled =
    "Not installed: the `codex` command was not found. Install Codex (`npm install -g "
    "@openai/codex`) to pair it.";
inline constexpr std::string_view noReadableFile = "No readable file credential";
inline constexpr std::string_view expiredRow =
    "Expired \u2014 run `codex` in a terminal to sign in again";
inline constexpr std::string_view readyRow = "Ready to pair";

// No session file could be read.
inline constexpr std::string_view noFileCredentialHeading = "No Codex session found";
inline constexpr std::string_view noFileCredential =
    "No Codex file credential was found. Run `codex` in a terminal and sign in first. Tandrel "
    "supports the file store at $CODEX_HOME/auth.json; Codex credentials kept in the Secret "
    "Service or only in memory cannot be paired.";
// The token expired `elapsed` ago ("2 days").
inline constexpr std::string_view expiredHeading = "Token expired";
std::string expired(std::string_view elapsed);
// What to do after the usage request failed.
inline constexpr std::string_view usageFailureAdvice =
    "Run `codex` in a terminal to sign in again, then try again.";

} // namespace tandrel::CodexTexts
