/*
 * Gives credential sources their shared error values, provider names and pairing payload checks. A
 * payload that is built, renewed or renamed goes through one path: it is encoded to text, decoded
 * again, and the decoded copy is handed back, so success means the text can be read. Failures on
 * that path become `CollectError` values, which carry a case, a text and optional heading and
 * retry note. Nothing here keeps state between calls.
 */
#include "app/sources/CredentialSource.h"

#include "app/sources/SourceSupport.h"
#include "kit/JSONText.h"
#include "kit/UnicodeText.h"

#include <set>
#include <utility>

namespace tandrel {

CollectError CollectError::notInstalled(std::string message) {
    return {Case::notInstalled, std::move(message)};
}
CollectError CollectError::noCredential(std::string message) {
    return {Case::noCredential, std::move(message)};
}
CollectError CollectError::rejected(std::string message) {
    return {Case::rejected, std::move(message)};
}
CollectError CollectError::restoreFailed(std::string message) {
    return {Case::restoreFailed, std::move(message)};
}
CollectError CollectError::cancelled() {
    // The text stays empty because `message` supplies the fixed wording for this case.
    return {Case::cancelled, {}};
}

// Works on a temporary or a moved error, so it can be chained straight after a factory: the
// heading is stored and the whole object is moved into the result.
CollectError CollectError::withHeading(std::string heading) && {
    heading_ = std::move(heading);
    return std::move(*this);
}

CollectError CollectError::withRetryNote(std::string note) && {
    retryNote_ = std::move(note);
    return std::move(*this);
}

std::string CollectError::heading() const {
    // An empty heading means none was set, so `withHeading("")` also leads to the default of the
    // case.
    if (!heading_.empty())
        return heading_;
    // With no default label, compilers that check enum switches can point out a newly added case.
    // Cancellation leaves the switch and shares the last return with values outside the enum.
    switch (case_) {
    case Case::notInstalled:
        return "Not installed";
    case Case::noCredential:
        return "Nothing to pair yet";
    case Case::rejected:
        return "Not verified";
    case Case::restoreFailed:
        return "Session not put back";
    case Case::cancelled:
        break;
    }
    return "Cancelled";
}

std::string CollectError::message() const {
    return case_ == Case::cancelled ? std::string("Cancelled.") : text_;
}

std::string_view CollectError::caseName() const {
    switch (case_) {
    case Case::notInstalled:
        return "not-installed";
    case Case::noCredential:
        return "no-credential";
    case Case::rejected:
        return "rejected";
    case Case::restoreFailed:
        return "restore-failed";
    case Case::cancelled:
        return "cancelled";
    }
    return "cancelled";
}

std::string_view rawValue(ProviderKind kind) {
    switch (kind) {
    case ProviderKind::claudeCode:
        return "claudeCode";
    case ProviderKind::codex:
        return "codex";
    case ProviderKind::apiKey:
        return "apiKey";
    }
    return "claudeCode";
}

// Searches with `rawValue` itself, so the two directions cannot drift apart. The match is exact:
// "codex" is found, "Codex" is not. A new kind must also be in `allProviderKinds` to be found.
std::optional<ProviderKind> providerKindFromRawValue(std::string_view raw) {
    for (ProviderKind kind : allProviderKinds)
        if (rawValue(kind) == raw)
            return kind;
    return std::nullopt;
}

namespace {

// The decoder's error as its case name, a value in parentheses (a string quoted).
std::string caseText(const quotrix::PairingError& error) {
    using Kind = quotrix::PairingError::Kind;
    // For example, a detail of "abc" under the name unknownProvider gives unknownProvider("abc").
    const auto quoted = [&](const char* name) {
        return std::string(name) + "(\"" + error.detail + "\")";
    };
    switch (error.kind) {
    case Kind::unsupportedVersion:
        return "unsupportedVersion(" + std::to_string(error.version) + ")";
    case Kind::unknownProvider:
        return quoted("unknownProvider");
    case Kind::malformedEndpoint:
        return quoted("malformedEndpoint");
    case Kind::insecureEndpoint:
        return quoted("insecureEndpoint");
    case Kind::notAPairingCode:
        return "notAPairingCode";
    case Kind::expired:
        return "expired";
    case Kind::missingSecret:
        return "missingSecret";
    case Kind::incompleteOAuth:
        return "incompleteOAuth";
    }
    return "notAPairingCode";
}

// The payload text read back by the phone's decoder, knowing only `providerID`.
CollectResult parsedBack(const std::string& text, const std::string& providerID,
                         quotrix::Timestamp now) {
    // The set holds just the payload's own provider, so the check does not depend on which other
    // providers exist.
    quotrix::Result<quotrix::PairingPayload, quotrix::PairingError> decoded =
        quotrix::decodePairingPayload(text, std::set<std::string>{providerID}, now);
    if (!decoded)
        return CollectError::rejected("Internal: the payload this app built did not parse (" +
                                      caseText(decoded.error()) + ").");
    return std::move(decoded).value();
}

} // namespace

// The result is the decoded copy, not the argument, so callers should go on with what is returned.
// Encoding and decoding failures both end as `rejected`, with different messages.
CollectResult checkedPairingPayload(const quotrix::PairingPayload& payload,
                                    quotrix::Timestamp now) {
    quotrix::Result<std::string, quotrix::PayloadEncodingError> text =
        quotrix::encodePairingPayload(payload);
    if (!text)
        return CollectError::rejected("Could not encode the pairing payload.");
    return parsedBack(*text, payload.providerID, now);
}

// Only the expiry changes; name and secret are carried over. The new expiry and the check use the
// same `now`.
CollectResult renewPairingPayload(const quotrix::PairingPayload& payload, quotrix::Timestamp now) {
    quotrix::PairingPayload renewed = payload;
    renewed.expiresAt = SourceSupport::codeExpiry(now);
    return checkedPairingPayload(renewed, now);
}

CollectResult namedPairingPayload(const quotrix::PairingPayload& payload, std::string_view name) {
    const std::string_view trimmed = quotrix::UnicodeText::trimmed(name);
    // A blank name keeps the current one and returns the payload as it came, without encoding or
    // checking it again.
    if (trimmed.empty())
        return payload;
    quotrix::PairingPayload named = payload;
    named.name = std::string(trimmed);
    // Read back at a moment the codes are valid, whatever the clock of the caller.
    return checkedPairingPayload(named, payload.expiresAt ? *payload.expiresAt - quotrix::Seconds(1)
                                                          : quotrix::systemNow());
}

// A failed check passes through with its heading and note, and the summary is dropped; only a good
// payload is joined with it.
Collection withUsageSummary(CollectResult checked, std::string usageSummary) {
    if (!checked)
        return checked.error();
    return Collected{std::move(checked).value(), std::move(usageSummary)};
}

// Prints the case name and message, as in CollectError{cancelled: Cancelled.}; heading and retry
// note are left out.
std::ostream& operator<<(std::ostream& out, const CollectError& error) {
    return out << "CollectError{" << error.caseName() << ": " << error.message() << "}";
}

} // namespace tandrel
