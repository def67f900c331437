/*
 * Turns the outcomes of a Claude Code pairing or put-back into the sentences the user reads. The
 * functions keep no state and do no I/O: the result depends on the arguments alone, so the caller
 * must already know that what a text claims, such as "Nothing was changed", is true. Most texts
 * say what happened, what state the computer's session is in and what to do next. Small helpers in
 * unnamed namespaces word durations, process lists and the place of a running pairing, so that
 * these read the same in each text that uses them.
 */
#include "app/sources/ClaudeCodeTexts.h"

namespace tandrel::ClaudeCodeTexts {
namespace {

// "5 minutes" for 300 s; seconds when the limit is not whole minutes.
std::string durationText(double seconds) {
    // The cast drops any fraction, so 59.9 reads as "59 seconds".
    const auto whole = static_cast<long long>(seconds);
    // Minutes are used only when nothing is lost: 300 gives "5 minutes" and 60 gives "1 minute",
    // while 90 stays "90 seconds". The comparison with the uncut value keeps 300.5 out of this
    // branch, and `whole > 0` keeps zero out, since 0 % 60 is also 0.
    if (whole > 0 && whole % 60 == 0 && static_cast<double>(whole) == seconds)
        return std::to_string(whole / 60) + (whole == 60 ? " minute" : " minutes");
    return std::to_string(whole) + (whole == 1 ? " second" : " seconds");
}

// " in " and where the running pairing is, when that is known.
std::string inHolder(std::string_view holder) {
    // An empty holder adds nothing, so the sentence around it still reads correctly; the leading
    // space belongs to this part for the same reason.
    return holder.empty() ? std::string() : " in " + std::string(holder);
}

} // namespace

std::string signedOutAtStart(std::string_view store) {
    // The view is copied into a std::string because a string literal cannot be added to a
    // string_view. The text also promises that the store was not even read, a stronger claim than
    // "Nothing was changed".
    return "Claude Code is signed out on this computer. Sign in with `claude auth login` in a "
           "terminal before pairing. Tandrel has not accessed or changed " +
           std::string(store) + ".";
}

std::string signedInWithoutToken(std::string_view store) {
    return "Claude Code reports that it is signed in, but " + std::string(store) +
           " has no OAuth access token Tandrel can pair. If you use an API key, pair it as an "
           "API-key account. Otherwise, run `claude auth login` in a terminal and try again. "
           "Nothing was changed.";
}

std::string interruptedSessionInStore(std::string_view store) {
    return "An earlier pairing was interrupted, and " + std::string(store) +
           " still holds the session it created. Put back the saved session first, then try "
           "again. Nothing was changed.";
}

std::string pairingRunning(std::string_view holder) {
    // The holder is optional here: with none the sentence runs straight from "is running" to the
    // comma.
    return "Another Claude Code pairing is running" + inHolder(holder) +
           ", and it may change this computer's Claude Code session at any moment. Let it "
           "finish, then try again. Nothing was changed.";
}

std::string putBackWhilePairing(std::string_view holder) {
    return "A Claude Code pairing is running" + inHolder(holder) +
           ", so no saved session was put back: the pairing puts this computer's session back "
           "itself. Let it finish, then run `tandrel recover` again if a saved session is still "
           "named. Nothing was changed.";
}

std::string mendingElsewhere(std::string_view holder) {
    // Unlike the texts that go through `inHolder`, this one puts the holder between its own
    // brackets, so it needs a non-empty one.
    return "Another Tandrel (" + std::string(holder) +
           ") is putting back or mending saved Claude Code sessions. Try again once it has "
           "finished. Nothing was changed.";
}

std::string lockUnusable(std::string_view folder, std::string_view why) {
    // `why` is set before a full stop added here, so it should come without one of its own.
    return "Tandrel could not lock the folder " + std::string(folder) +
           ", which keeps two pairings (or a pairing and `tandrel recover`) from changing this "
           "computer's Claude Code session at once: " +
           std::string(why) + ". Nothing was changed.";
}

std::string savedSessionWaits(std::string_view backupPath) {
    // Names the backup file, where `interruptedSessionInStore` names the store: this text speaks
    // only of the saved original and says nothing of what the store holds now.
    return "An earlier pairing was interrupted, and this computer's original Claude Code session "
           "is still saved at " +
           std::string(backupPath) +
           ". Put it back first (run `tandrel recover` in a terminal), then pair again. Nothing "
           "was changed.";
}

std::string restoreFailed(std::string_view store, std::string_view backupPath) {
    // Sends the user to the backup file, so it is true only while that file still exists; it must
    // not be removed before a restore has been verified.
    return "Quotrix Tandrel could not put this computer's original Claude Code session back into " +
           std::string(store) + ", so pairing stopped. The original is saved at " +
           std::string(backupPath) +
           ". Make room on the disk or make its folder writable, then run `tandrel recover` in "
           "a terminal to put it back. Nothing was paired.";
}

std::string storeWrittenElsewhere(std::string_view store, std::string_view backupPath) {
    // Goes with the rule of `restoreOriginal` that bytes written by someone else are kept: the
    // store is left alone and the older session stays in the backup.
    return "While the sign-in ran, something else (most likely Claude Code running on this "
           "computer) wrote another session into " +
           std::string(store) +
           ". Tandrel left it there and paired nothing, since it cannot tell whose session it "
           "is. This computer's session from before the pairing is saved at " +
           std::string(backupPath) +
           "; if Claude Code no longer works here, quit it and run `tandrel recover` to put that "
           "one back.";
}

namespace {

// "process 12" or "processes 12 and 34".
std::string processList(const std::vector<int>& pids) {
    // Needs at least one id, since an empty list would take the plural and name nothing.
    std::string text = pids.size() == 1 ? "process " : "processes ";
    // The first id takes no separator, the last takes " and ", and those between take a comma: 12,
    // 34, 56 gives "processes 12, 34 and 56". Testing for the first before the last keeps a single
    // id from getting " and ".
    for (std::size_t i = 0; i < pids.size(); ++i)
        text += (i == 0 ? "" : i + 1 == pids.size() ? " and " : ", ") + std::to_string(pids[i]);
    return text;
}

} // namespace

std::string runningDuringSignIn(const std::vector<int>& running, std::string_view store,
                                std::string_view backupPath) {
    return "Claude Code is running on this computer (" + processList(running) +
           "), so Tandrel cannot tell whether " + std::string(store) +
           " holds the new session or one that Claude Code wrote itself. It was left as it is, "
           "and nothing was paired. This computer's session from before the pairing is saved at " +
           std::string(backupPath) +
           ". Quit Claude Code; then run `tandrel recover` to put that session back (or, if "
           "Claude Code works as it is, move the saved file away), and pair again.";
}

std::string quitRunningFirst(const std::vector<int>& running) {
    return "Claude Code is running on this computer (" + processList(running) +
           "). Quit it first: while the second sign-in runs, the credential store holds the "
           "phone's new session, and a running Claude Code may refresh its own session or pick "
           "up the phone's, so that one of them stops working.";
}

std::string guardianDied(bool ended, std::string_view backupPath) {
    // `ended` says whether all the sign-in's processes are gone. True also claims that the
    // original was put back and checked, so that must have succeeded first; the backup path is
    // then not mentioned. With false a leftover process could still overwrite the store, so the
    // text asks the user to wait before recovering.
    if (ended)
        return "The sign-in stopped: the guardian it ran under ended unexpectedly. Everything "
               "the sign-in started was ended, and this computer's original session was put "
               "back and checked. Nothing was paired.";
    return "The sign-in stopped: the guardian it ran under ended unexpectedly, and a process "
           "the sign-in started could not be ended, so it may still change this computer's "
           "Claude Code session. The original stays saved at " +
           std::string(backupPath) +
           ". Once no `claude` process of this sign-in runs, run `tandrel recover` to put it "
           "back. Nothing was paired.";
}

std::string claudeNotFound(std::string_view installCommand) {
    return "The `claude` command was not found on this computer's PATH. Install Claude Code (for "
           "example `" +
           std::string(installCommand) +
           "`), sign in with `claude`, then try again. Nothing was "
           "changed.";
}

std::string addressTooLong(std::size_t kibibytes) {
    // The limit is given in KiB, not bytes, and is printed as it comes.
    return "The sign-in address printed by `claude` was longer than " + std::to_string(kibibytes) +
           " KiB, so it was refused and the sign-in stopped. Nothing changed.";
}

std::string signInNotStarted(std::string_view reason) {
    std::string ended(reason);
    // Closes the reason with a full stop only if it lacks one, so both "no terminal" and "no
    // terminal." run cleanly into the next sentence. The empty check must come first, because
    // `back()` on an empty string is undefined.
    if (!ended.empty() && ended.back() != '.')
        ended += '.';
    return "The second sign-in could not be started: " + ended + " Nothing changed.";
}

std::string signInEnded(bool timedOut, double timeoutSeconds,
                        const std::optional<std::string>& toolSaid) {
    std::string text = timedOut ? "The sign-in timed out after " + durationText(timeoutSeconds) +
                                      ", so nothing changed."
                                : std::string("The sign-in did not complete, so nothing changed.");
    // An empty message counts as none, which also makes `back()` valid below.
    if (toolSaid && !toolSaid->empty()) {
        // A quotation that ends its own sentence gets no second mark: "Login failed." stays as it
        // is, while "Login failed" gets a full stop after the closing quotation mark.
        const bool ends = std::string_view(".!?").find(toolSaid->back()) != std::string_view::npos;
        text += " Claude Code said: \u201c" + *toolSaid + "\u201d" + (ends ? "" : ".");
    }
    return text;
}

// Only an answer that refuses the session says it was invalidated; any other failure says
// nothing about it.
std::string originalProbeFailed(quotrix::QuotaError error) {
    // Carries the leading space and the closing full stop, so the words before it must end without
    // punctuation.
    const std::string code = " (" + std::string(quotrix::wireString(error)) + ").";
    // There is no default, so a compiler can warn when a new error has no case. The last two cases
    // leave the switch for the undecided text below it.
    switch (error) {
    case quotrix::QuotaError::authExpired:
        return "The second sign-in invalidated this computer's session" + code +
               " Run `claude` in a terminal to sign in again. Nothing has been paired.";
    case quotrix::QuotaError::network:
        return "This computer's session was put back, but Anthropic could not be reached to "
               "check that it still works" +
               code + " Nothing has been paired. Check the internet connection, then try again.";
    case quotrix::QuotaError::rateLimited:
        return "This computer's session was put back, but Anthropic turned the check that it "
               "still works away for now" +
               code + " Nothing has been paired. Wait a few minutes, then try again.";
    case quotrix::QuotaError::permissionDenied:
    case quotrix::QuotaError::parseFailed:
        break;
    }
    return "This computer's session was put back, but Anthropic's answer did not show whether it "
           "still works" +
           code +
           " Nothing has been paired. Run `claude` in a terminal to check it, then try again.";
}

std::string newSessionProbeFailed(quotrix::QuotaError error) {
    // Both texts say that this computer's session is back and works, so they hold only after the
    // original has passed its own check. A network error is set apart because no answer came; the
    // other errors share one text and differ by wire code.
    if (error == quotrix::QuotaError::network)
        return "Could not reach Anthropic to check the new session (network). This computer's "
               "session is back and works. Check the internet connection, then try again. "
               "Nothing was paired.";
    return "Anthropic did not let the new session read usage (" +
           std::string(quotrix::wireString(error)) +
           "). This computer's session is back and works. Nothing was paired.";
}

std::string retryRepeatsChecks(double keptSeconds) {
    // The time is cut to whole seconds, so 299.9 is announced as "299 seconds" and not rounded up
    // past the time the session is kept.
    return "Try again within " + durationText(keptSeconds) +
           " repeats only the checks, without a new sign-in: until then the new session is kept "
           "in memory, never on disk.";
}

} // namespace tandrel::ClaudeCodeTexts
