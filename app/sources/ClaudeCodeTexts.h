#pragma once

#include "kit/QuotaPayload.h"

#include <optional>
#include <string>
#include <string_view>

// What the Claude Code collection tells the user: its progress reports, in the order they come,
// and the texts its failures end with. The steps they move are ClaudeCodeSource::collectSteps().
namespace tandrel::ClaudeCodeTexts {

inline constexpr std::string_view progressBackedUp =
    "This computer's session is backed up; starting a second sign-in.";
inline constexpr std::string_view progressSignIn = "Complete the second sign-in in your browser…";
inline constexpr std::string_view progressReading = "Reading the new session…";
inline constexpr std::string_view progressRestoring = "Restoring this computer's original session…";
inline constexpr std::string_view progressChecking = "Checking both sessions still read usage…";
inline constexpr std::string_view progressBuilding =
    "Both sessions work independently. Building the pairing code…";
// "Try again" with the new session kept from the earlier attempt: said for each step it skips.
inline constexpr std::string_view progressHeldSession =
    "The new session from the earlier sign-in is held in memory; no new sign-in is needed.";

// Claude Code is signed out before anything was read; `store` as the key store describes it.
std::string signedOutAtStart(std::string_view store);
// The store holds the session an interrupted pairing created.
std::string interruptedSessionInStore(std::string_view store);
// No `claude` on the search path; `installCommand` says how to get it.
std::string claudeNotFound(std::string_view installCommand);
// The tool printed a sign-in address longer than `kibibytes` KiB.
std::string addressTooLong(std::size_t kibibytes);
// The heading of a sign-in that ended without a new session.
inline constexpr std::string_view signInFailedHeading = "Sign-in did not complete";
// The tool could not be run, for `reason`.
std::string signInNotStarted(std::string_view reason);
// The sign-in ended without a new session: timed out after `timeoutSeconds`, or not completed;
// with the tool's own last word when it said one.
std::string signInEnded(bool timedOut, double timeoutSeconds,
                        const std::optional<std::string>& toolSaid);
inline constexpr std::string_view notSignedInAfterRestore =
    "Claude Code is not signed in after restoring this computer's session. Nothing was paired. "
    "Sign in to Claude Code again before retrying.";
// The check of this computer's put-back session failed with `error`.
std::string originalProbeFailed(quotrix::QuotaError error);
// The check of the new session failed with `error`.
std::string newSessionProbeFailed(quotrix::QuotaError error);
// After a failed check: "Try again" repeats only the checks while the new session is kept for
// `keptSeconds`, or else starts a new sign-in.
std::string retryRepeatsChecks(double keptSeconds);
inline constexpr std::string_view retryStartsSignIn = "Try again starts a new sign-in.";

} // namespace tandrel::ClaudeCodeTexts
