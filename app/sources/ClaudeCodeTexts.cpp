#include "app/sources/ClaudeCodeTexts.h"

namespace tandrel::ClaudeCodeTexts {
namespace {

// "5 minutes" for 300 s; seconds when the limit is not whole minutes.
std::string durationText(double seconds) {
    const auto whole = static_cast<long long>(seconds);
    if (whole > 0 && whole % 60 == 0 && static_cast<double>(whole) == seconds)
        return std::to_string(whole / 60) + (whole == 60 ? " minute" : " minutes");
    return std::to_string(whole) + (whole == 1 ? " second" : " seconds");
}

} // namespace

std::string signedOutAtStart(std::string_view store) {
    return "Claude Code is signed out on this computer. Sign in with `claude auth login` in a "
           "terminal before pairing. Tandrel has not accessed or changed " +
           std::string(store) + ".";
}

std::string interruptedSessionInStore(std::string_view store) {
    return "An earlier pairing was interrupted, and " + std::string(store) +
           " still holds the session it created. Put back the saved session first, then try "
           "again. Nothing was changed.";
}

std::string claudeNotFound(std::string_view installCommand) {
    return "The `claude` command was not found on this computer's PATH. Install Claude Code (for "
           "example `" +
           std::string(installCommand) +
           "`), sign in with `claude`, then try again. Nothing was "
           "changed.";
}

std::string addressTooLong(std::size_t kibibytes) {
    return "The sign-in address printed by `claude` was longer than " + std::to_string(kibibytes) +
           " KiB, so it was refused and the sign-in stopped. Nothing changed.";
}

std::string signInNotStarted(std::string_view reason) {
    std::string ended(reason);
    if (!ended.empty() && ended.back() != '.')
        ended += '.';
    return "The second sign-in could not be started: " + ended + " Nothing changed.";
}

std::string signInEnded(bool timedOut, double timeoutSeconds,
                        const std::optional<std::string>& toolSaid) {
    std::string text = timedOut ? "The sign-in timed out after " + durationText(timeoutSeconds) +
                                      ", so nothing changed."
                                : std::string("The sign-in did not complete, so nothing changed.");
    if (toolSaid && !toolSaid->empty()) {
        const bool ends = std::string_view(".!?").find(toolSaid->back()) != std::string_view::npos;
        text += " Claude Code said: \u201c" + *toolSaid + "\u201d" + (ends ? "" : ".");
    }
    return text;
}

// Only an answer that refuses the session says it was invalidated; any other failure says
// nothing about it.
std::string originalProbeFailed(quotrix::QuotaError error) {
    const std::string code = " (" + std::string(quotrix::wireString(error)) + ").";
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
    if (error == quotrix::QuotaError::network)
        return "Could not reach Anthropic to check the new session (network). This computer's "
               "session is back and works. Check the internet connection, then try again. "
               "Nothing was paired.";
    return "Anthropic did not let the new session read usage (" +
           std::string(quotrix::wireString(error)) +
           "). This computer's session is back and works. Nothing was paired.";
}

std::string retryRepeatsChecks(double keptSeconds) {
    return "Try again within " + durationText(keptSeconds) +
           " repeats only the checks, without a new sign-in: until then the new session is kept "
           "in memory, never on disk.";
}

} // namespace tandrel::ClaudeCodeTexts
