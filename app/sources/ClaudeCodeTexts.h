#pragma once

#include "kit/QuotaPayload.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// The store holds no session Tandrel can pair: Claude Code says it is signed in (`store` as the
// key store describes it), signed out, or cannot say.
std::string signedInWithoutToken(std::string_view store);
inline constexpr std::string_view signedOutNothingChanged =
    "Claude Code is signed out on this computer. Open a terminal, run `claude auth login`, "
    "complete the sign-in, then try again. Nothing was changed.";
inline constexpr std::string_view noUsableCredential =
    "No usable Claude Code OAuth credential was found. In a terminal, run `claude auth status`; "
    "if signed out, run `claude auth login`, then try again. Nothing was changed.";
// The store holds the session an interrupted pairing created.
std::string interruptedSessionInStore(std::string_view store);
// Another Tandrel holds the store lock: `holder` names it ("the Tandrel window (process 12)"),
// empty when unknown.
std::string pairingRunning(std::string_view holder);
// The same, for `tandrel recover` and the window's "Put back".
std::string putBackWhilePairing(std::string_view holder);
// Another Tandrel, `holder`, puts back or mends saved sessions.
std::string mendingElsewhere(std::string_view holder);
// The store lock cannot be made in `folder`, for `why`.
std::string lockUnusable(std::string_view folder, std::string_view why);
// An interrupted pairing's saved session at `backupPath` waits to be put back.
std::string savedSessionWaits(std::string_view backupPath);
// Putting the original back into `store` failed; it stays saved at `backupPath`.
std::string restoreFailed(std::string_view store, std::string_view backupPath);
// Something other than the sign-in wrote a session into `store`; it was left there, and the
// original stays saved at `backupPath`.
std::string storeWrittenElsewhere(std::string_view store, std::string_view backupPath);
// Claude Code ran (as the processes `running`) beside the sign-in, so whose session `store`
// holds is unknown; it was left there, and the original stays saved at `backupPath`.
std::string runningDuringSignIn(const std::vector<int>& running, std::string_view store,
                                std::string_view backupPath);
// Claude Code runs as the processes `running`: quit it before the sign-in.
std::string quitRunningFirst(const std::vector<int>& running);
// The guardian of the sign-in died; `ended` says whether everything the tool started was ended
// and the original put back.
std::string guardianDied(bool ended, std::string_view backupPath);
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
