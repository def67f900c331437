/*
 * Turns the access token that the Codex command-line tool keeps in auth.json into a checked
 * pairing payload. Discovery is the light look: it locates the command, reads the token and
 * compares its expiry with the clock, sending no usage request. Collection starts again from the
 * file, stops at an expired token, proves the token with a usage request and only then builds the
 * payload. Both share the free functions, which reread the file on each call and answer a missing
 * or malformed piece with no value, so the source's own fields never hold a token.
 */
#include "app/sources/CodexSource.h"

#include "app/host/Files.h"
#include "app/sources/CodexTexts.h"
#include "kit/Digest.h"
#include "kit/JSONValue.h"
#include "kit/ProviderProfile.h"
#include "kit/UnicodeText.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace tandrel {

// An explicit path comes back as it stands, with no trimming or "~" expansion. For example,
// codexHome " ~/cx" with home "/home/a" is trimmed to "~/cx", becomes "/home/a/cx" and ends as
// "/home/a/cx/auth.json".
std::string codexAuthFilePath(const std::optional<std::string>& explicitPath,
                              const std::optional<std::string>& codexHome,
                              const std::string& home) {
    if (explicitPath)
        return *explicitPath;
    std::string base =
        codexHome ? std::string(quotrix::UnicodeText::trimmed(*codexHome)) : std::string();
    // An unset, empty or blank CODEX_HOME arrives here as an empty base, so all three share the
    // default folder.
    if (base.empty())
        base = home + "/.codex";
    // Only a lone "~" or a leading "~/" is expanded; "~bob/x" stays as written. Dropping just the
    // first character keeps the slash that joins the rest to home.
    if (base == "~" || base.starts_with("~/"))
        base = home + base.substr(1);
    if (!base.ends_with('/'))
        base += '/';
    return base + "auth.json";
}

namespace {

// A member of auth.json's "tokens" object: a non-empty string, else none.
std::optional<std::string> readToken(const std::string& authFilePath, const char* name) {
    const Files::ReadResult contents = Files::read(authFilePath, Files::credentialLimit);
    if (!contents)
        return std::nullopt;
    quotrix::Decoded<quotrix::JSONValue> document = quotrix::JSONValue::parse(*contents);
    if (!document)
        return std::nullopt;
    const quotrix::JSONValue* tokens = document->member("tokens");
    if (tokens == nullptr || tokens->asObject() == nullptr)
        return std::nullopt;
    const quotrix::JSONValue* member = tokens->member(name);
    const std::string* token = member != nullptr ? member->asString() : nullptr;
    if (token == nullptr || token->empty())
        return std::nullopt;
    return *token;
}

// The claims of a JSON Web Token: its middle part, base64url-decoded; none unless an object.
std::optional<quotrix::JSONValue> tokenClaims(const std::string& token) {
    std::size_t firstDot = token.find('.');
    if (firstDot == std::string::npos)
        return std::nullopt;
    std::size_t secondDot = token.find('.', firstDot + 1);
    // The second dot is optional. In "aa.bbb.cc" the dots are at 2 and 6, so the payload starts at
    // 3 and has 6 - 2 - 1 = 3 characters, "bbb"; "aa.bbb" gives the same by running to the end.
    const std::string_view payload = std::string_view(token).substr(
        firstDot + 1,
        secondDot == std::string::npos ? std::string::npos : secondDot - firstDot - 1);
    const std::optional<std::string> bytes = quotrix::base64URLDecoded(payload);
    if (!bytes)
        return std::nullopt;
    quotrix::Decoded<quotrix::JSONValue> claims = quotrix::JSONValue::parse(*bytes);
    if (!claims || claims->asObject() == nullptr)
        return std::nullopt;
    return *claims;
}

} // namespace

std::optional<std::string> readAccessToken(const std::string& authFilePath) {
    return readToken(authFilePath, "access_token");
}

std::optional<quotrix::Timestamp> tokenExpiry(const std::string& token) {
    const std::optional<quotrix::JSONValue> claims = tokenClaims(token);
    const quotrix::JSONValue* exp = claims ? claims->member("exp") : nullptr;
    std::optional<double> seconds = exp != nullptr ? exp->asNumber() : std::nullopt;
    // A missing claim, a non-number and an infinite or NaN value all give no expiry. Both callers
    // take that as unknown, not as expired.
    if (!seconds || !std::isfinite(*seconds))
        return std::nullopt;
    return quotrix::timestampFromSecondsSince1970(*seconds);
}

std::optional<std::string> accountEmail(const std::string& authFilePath) {
    const std::optional<std::string> idToken = readToken(authFilePath, "id_token");
    // `claims` must stay alive to the end of the function, because `email`, `text` and `trimmed`
    // all point into it; the address is copied out on return.
    const std::optional<quotrix::JSONValue> claims = idToken ? tokenClaims(*idToken) : std::nullopt;
    const quotrix::JSONValue* email = claims ? claims->member("email") : nullptr;
    const std::string* text = email != nullptr ? email->asString() : nullptr;
    if (text == nullptr)
        return std::nullopt;
    const std::string_view trimmed = quotrix::UnicodeText::trimmed(*text);
    // An address is at most 254 bytes; anything else is no name for a phone's list.
    if (trimmed.empty() || trimmed.size() > 254 || trimmed.find('@') == std::string_view::npos)
        return std::nullopt;
    return std::string(trimmed);
}

CodexSource::CodexSource(std::string authFilePath, std::shared_ptr<CommandLocating> commandLocator,
                         quotrix::UsageClient usageClient, quotrix::Clock now)
    : authFilePath_(std::move(authFilePath)), commandLocator_(std::move(commandLocator)),
      usageClient_(std::move(usageClient)), now_(std::move(now)) {}

// Each finding is recorded before the next check, so an early return leaves a true partial state:
// a missing command reports neither flag, and a missing token reports only the installation.
Discovery CodexSource::discover(std::stop_token stop) const {
    Discovery discovery;
    discovery.kind = ProviderKind::codex;
    if (!commandLocator_->locate("codex", stop)) {
        discovery.detail = std::string(CodexTexts::notInstalled);
        return discovery;
    }
    discovery.isInstalled = true;
    std::optional<std::string> token = readAccessToken(authFilePath_);
    if (!token) {
        discovery.detail = std::string(CodexTexts::noReadableFile);
        return discovery;
    }
    discovery.hasCredential = true;
    discovery.expiresAt = tokenExpiry(*token);
    // An expired token still counts as a credential and changes only the row text. A token that
    // expires exactly now is already expired, the same boundary that `collect` uses.
    discovery.detail =
        std::string(discovery.expiresAt && *discovery.expiresAt <= now_() ? CodexTexts::expiredRow
                                                                          : CodexTexts::readyRow);
    return discovery;
}

// The numbers 0 to 3 follow the order of work in `collect`, whose three progress reports move the
// sheet from step 0 to step 3. Adding or dropping a report there means changing this list too.
const std::vector<GuidedStep>& CodexSource::collectSteps() {
    static const std::vector<GuidedStep> steps{
        {0, "Reading your session",
         "The access token is read from $CODEX_HOME/auth.json (~/.codex/auth.json by default). "
         "Codex credentials kept in the Secret Service or only in memory cannot be paired."},
        {1, "Checking its expiry",
         "Codex tokens are typically valid for about ten days. The exact expiry is read from "
         "the token itself."},
        {2, "Verifying it still works",
         "A single read-only request confirms the token is accepted before anything is offered "
         "for pairing."},
        {3, "Preparing the pairing code",
         "Only the access token is packed into the code. The refresh token stays on this "
         "computer."},
    };
    return steps;
}

// The token is read once and that same string is tested, sent in the request and packed, so what
// gets paired is exactly what was verified. The command is not looked up here, unlike in
// `discover`.
Collection CodexSource::collect(const ProgressCallback& progress, std::stop_token stop) const {
    // The sheet starts on reading the file; each progress report moves it one step on.
    std::optional<std::string> token = readAccessToken(authFilePath_);
    if (!token)
        return CollectError::noCredential(std::string(CodexTexts::noFileCredential))
            .withHeading(std::string(CodexTexts::noFileCredentialHeading));
    progress(std::string(CodexTexts::progressExpiry));
    std::optional<quotrix::Timestamp> expiry = tokenExpiry(*token);
    // A token without a readable expiry passes on, leaving the usage request to decide whether it
    // still works.
    if (expiry && *expiry <= now_()) {
        return CollectError::noCredential(
                   CodexTexts::expired(SourceSupport::elapsedText((now_() - *expiry).count())))
            .withHeading(std::string(CodexTexts::expiredHeading));
    }
    // A cancellation during the file checks ends here, before any request is sent.
    if (stop.stop_requested())
        return CollectError::cancelled();
    progress(std::string(CodexTexts::progressUsage));
    quotrix::UsageClient::Outcome outcome =
        usageClient_.fetch(quotrix::ProviderProfile::codex(), *token, now_(), stop);
    // A request the cancellation ended says nothing about the token.
    if (stop.stop_requested())
        return CollectError::cancelled();
    if (!outcome.ok())
        return CollectError::rejected(
                   SourceSupport::usageFailureMessage("Codex", "the token", outcome.error(),
                                                      std::string(CodexTexts::usageFailureAdvice)))
            .withHeading(SourceSupport::usageFailureHeading("Codex", "the token", outcome.error()));
    // The summary serves twice, as the last progress report and in the result, so it may be moved
    // only after it has been reported.
    std::string summary = SourceSupport::verifiedText(outcome.value(), now_());
    progress(summary);
    // One moment serves both the code's expiry and the check of the built payload. That expiry
    // belongs to the pairing code and is not the token's own, which is left out of the payload.
    quotrix::Timestamp now = now_();
    return withUsageSummary(
        checkedPairingPayload({.providerID = providerID(),
                               .name = accountEmail(authFilePath_).value_or(displayName()),
                               .secret = *token,
                               .expiresAt = SourceSupport::codeExpiry(now)},
                              now),
        std::move(summary));
}

} // namespace tandrel
