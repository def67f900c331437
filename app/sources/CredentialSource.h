#pragma once

#include "kit/JSONValue.h"
#include "kit/PairingPayload.h"
#include "kit/Result.h"
#include "kit/Timestamp.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>

namespace tandrel {

class SignInRelay;
class SessionRecovery;

// The kind of a credential source; the raw values are the exact strings below.
enum class ProviderKind { claudeCode, codex, apiKey };

// Every kind, in display order.
inline constexpr std::array<ProviderKind, 3> allProviderKinds = {
    ProviderKind::claudeCode, ProviderKind::codex, ProviderKind::apiKey};

// What one source can see on this machine, found without touching a credential or the network.
struct Discovery {
    ProviderKind kind = ProviderKind::claudeCode;
    bool isInstalled = false;
    bool hasCredential = false;
    std::string detail;
    // Expiry of the credential when it is known without a network request.
    std::optional<quotrix::Timestamp> expiresAt;

    bool operator==(const Discovery&) const = default;
};

// The one error a collection fails with. Every case but `cancelled` carries complete
// user-facing sentences, shown verbatim, and a short heading that says what failed ("Key not
// accepted"); equal when case and text are equal.
class CollectError {
public:
    enum class Case { notInstalled, noCredential, rejected, restoreFailed, cancelled };

    static CollectError notInstalled(std::string message);
    static CollectError noCredential(std::string message);
    static CollectError rejected(std::string message);
    static CollectError restoreFailed(std::string message);
    static CollectError cancelled();

    // The same error under a heading of its own in place of its case's.
    CollectError withHeading(std::string heading) &&;
    // The same error with a sentence on what "Try again" does, for front ends that offer it.
    CollectError withRetryNote(std::string note) &&;

    Case errorCase() const { return case_; }
    // The user-facing text; "Cancelled." for `cancelled`.
    std::string message() const;
    // What failed, as a sheet's heading: the one given, else its case's ("Not installed").
    std::string heading() const;
    // Empty unless one was given.
    const std::string& retryNote() const { return retryNote_; }
    // The name a stopped attempt is logged under: "not-installed", "no-credential", "rejected",
    // "restore-failed" or "cancelled".
    std::string_view caseName() const;

    bool operator==(const CollectError& other) const {
        return case_ == other.case_ && text_ == other.text_;
    }

private:
    CollectError(Case errorCase, std::string text) : case_(errorCase), text_(std::move(text)) {}

    Case case_;
    std::string text_;
    std::string heading_;
    std::string retryNote_;
};

// A payload the phone's decoder accepted, or why there is none.
using CollectResult = quotrix::Result<quotrix::PairingPayload, CollectError>;

// What a successful collection hands on.
struct Collected {
    quotrix::PairingPayload payload;
    // What the phone will show of the account's usage, as the verification read it; empty when
    // the source read none.
    std::string usageSummary = {};

    bool operator==(const Collected&) const = default;
};

// The end of one collection: what it collected, or why there is nothing.
using Collection = quotrix::Result<Collected, CollectError>;

// Receives a user-facing status sentence each time a collection enters a new phase. May be
// called from any thread; the receiver moves the update to the UI thread.
using ProgressCallback = std::function<void(const std::string& status)>;

// One step of a collection as the user is shown it; each progress report moves to the next.
struct GuidedStep {
    std::int64_t id = 0; // 0-based position in its list
    std::string title;
    std::string body;

    bool operator==(const GuidedStep&) const = default;
};

// What every credential source offers the front ends. Its const members may run on several
// threads at once (`discover` of all sources runs concurrently): state a source keeps from one
// call to the next, such as a lock that must outlive a failed attempt, lives in an object that
// guards it.
class CredentialSource {
public:
    virtual ~CredentialSource() = default;

    virtual ProviderKind kind() const = 0;
    // Row title: "Claude Code", "Codex", or an API-key profile's label.
    virtual std::string displayName() const = 0;
    // The id pairings name the provider by: "claude-code", "codex", or an API-key profile's id.
    virtual std::string providerID() const = 0;
    // Blocking; never fails; changes nothing and contacts no network.
    virtual Discovery discover(std::stop_token stop) const = 0;
    // Blocking; checks `stop` at the source's own checkpoints and then ends with
    // CollectError::cancelled().
    virtual Collection collect(const ProgressCallback& progress, std::stop_token stop) const = 0;
    // The steps `collect` goes through, declared beside its progress reports: the first is shown
    // before any report, and each report moves one step on (never past the last).
    virtual const std::vector<GuidedStep>& steps() const = 0;
    // Where a sign-in the collection runs offers its address and takes a code; none by default.
    virtual std::shared_ptr<SignInRelay> signInRelay() const { return nullptr; }
    // Putting back the sessions it saved, for a source that saves one while it collects; none
    // by default.
    virtual SessionRecovery* sessionRecovery() { return nullptr; }
    // For a source built from a profile of the user's own folder, where it is and where it
    // sends the key; empty otherwise.
    virtual std::string originNote() const { return {}; }
};

// The raw value: "claudeCode", "codex" or "apiKey".
std::string_view rawValue(ProviderKind kind);
// Exactly the three raw values (case-sensitive); anything else yields nothing.
std::optional<ProviderKind> providerKindFromRawValue(std::string_view raw);

// The parse-back check every source ends a successful collection with: encodes `payload` as
// the codes carry it and runs the phone's decoder on the text, knowing only its provider id, at
// `now`. What it returns is what the rest of the app hands on; it fails only with
// CollectError::rejected.
CollectResult checkedPairingPayload(const quotrix::PairingPayload& payload, quotrix::Timestamp now);

// What "Show a new one" hands on: the same credential with "exp" moved to `now` plus the code
// lifetime, through the parse-back check again, so the phone accepts the new codes as long as
// they are shown.
CollectResult renewPairingPayload(const quotrix::PairingPayload& payload, quotrix::Timestamp now);

// The same credential under the account name the user chose (trimmed; unchanged when blank),
// through the parse-back check again.
CollectResult namedPairingPayload(const quotrix::PairingPayload& payload, std::string_view name);

// `checked` with the usage summary beside its payload.
Collection withUsageSummary(CollectResult checked, std::string usageSummary);

// Test output.
std::ostream& operator<<(std::ostream& out, const CollectError& error);

} // namespace tandrel
