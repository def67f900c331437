/*
 * Turns a pasted key and a provider profile into a pairing payload, once a usage request has shown
 * that the provider accepts the key. Discovery looks only at the text held in memory and sends
 * nothing; collection trims the key, makes the request, and packs the same trimmed key. Neither
 * changes the object, so a failed or cancelled collection can simply be run again. Failures come
 * back as a CollectError with a heading for the user, not as exceptions thrown here.
 */
#include "app/sources/APIKeySource.h"

#include "app/sources/SourceSupport.h"
#include "kit/JSONValue.h"
#include "kit/URL.h"
#include "kit/UnicodeText.h"

namespace tandrel {

APIKeySource::APIKeySource(quotrix::ProviderProfile profile, std::string key,
                           std::optional<std::string> name, quotrix::UsageClient usageClient,
                           quotrix::Clock now, std::optional<std::filesystem::path> userFile)
    : profile_(std::move(profile)), key_(std::move(key)), name_(std::move(name)),
      usageClient_(std::move(usageClient)), now_(std::move(now)), userFile_(std::move(userFile)) {}

namespace {

// The host a profile sends the key to; the whole address when it names none.
std::string keyHost(const quotrix::ProviderProfile& profile) {
    const std::optional<quotrix::ParsedURL> address = quotrix::parseURL(profile.request.url);
    return address ? address->host : profile.request.url;
}

} // namespace

std::string APIKeySource::originNote() const {
    if (!userFile_)
        return {};
    return "Your own profile (" + userFile_->string() + "): it sends the key to " +
           keyHost(profile_) + ".";
}

Discovery APIKeySource::discover(std::stop_token) const {
    // Uses the same test as `collect`: a key of nothing but white space counts as missing, so
    // "Ready to verify" is not shown for a key that `collect` would turn down unsent.
    bool hasKey = !quotrix::UnicodeText::trimmed(key_).empty();
    const std::string state = hasKey ? "Ready to verify" : "Paste a key to add";
    // A profile of the user's own may send the key elsewhere than the shipped one it replaces.
    return Discovery{.kind = ProviderKind::apiKey,
                     .isInstalled = true,
                     .hasCredential = hasKey,
                     .detail = userFile_ ? "Your own profile, sends the key to " +
                                               keyHost(profile_) + " \u2013 " + state
                                         : state,
                     .expiresAt = std::nullopt};
}

const std::vector<GuidedStep>& APIKeySource::collectSteps() {
    static const std::vector<GuidedStep> steps{
        {0, "Paste the key",
         "Paste the key for this provider. It is held in memory only until it is verified."},
        {1, "Verifying",
         "A read-only request confirms the key is accepted before it is offered for pairing."},
    };
    return steps;
}

Collection APIKeySource::collect(const ProgressCallback& progress, std::stop_token stop) const {
    // This one trimmed copy goes into both the request and the payload, so the phone receives
    // exactly the text that was verified, without a line break picked up in pasting.
    std::string key(quotrix::UnicodeText::trimmed(key_));
    if (key.empty())
        return CollectError::noCredential("No key was entered.").withHeading("No key");
    progress("Verifying the key reads usage from " + profile_.label + "…");
    quotrix::UsageClient::Outcome outcome = usageClient_.fetch(profile_, key, now_(), stop);
    // A request the cancellation ended says nothing about the key.
    if (stop.stop_requested())
        return CollectError::cancelled();
    if (!outcome.ok())
        return CollectError::rejected(
                   SourceSupport::usageFailureMessage(
                       profile_.label, "the key", outcome.error(),
                       "Check that it was pasted whole, or create a new one, then try again."))
            .withHeading(
                SourceSupport::usageFailureHeading(profile_.label, "the key", outcome.error()));
    // Needed twice: reported as progress now, then moved into the result, so the move has to stay
    // last.
    std::string summary = SourceSupport::verifiedText(outcome.value(), now_());
    progress(summary);
    // Read again after the request, so time spent waiting on the network does not shorten the life
    // of the code. The expiry and the payload check share this one value and cannot disagree about
    // the present moment.
    quotrix::Timestamp now = now_();
    return withUsageSummary(
        checkedPairingPayload({.providerID = profile_.id,
                               .name = name_ && !name_->empty() ? *name_ : profile_.label,
                               .secret = key,
                               .expiresAt = SourceSupport::codeExpiry(now)},
                              now),
        std::move(summary));
}

std::string apiKeyHelp(const quotrix::ProviderProfile& profile) {
    const quotrix::CredentialGuidance guidance = profile.resolvedCredential();
    std::string help;
    // Puts a space before each sentence except the first, so a part the profile leaves out leaves
    // no gap. With no advice but an administrator key, the text starts directly at "It takes".
    auto add = [&help](const std::string& sentence) {
        help += (help.empty() ? "" : " ") + sentence;
    };
    if (guidance.guidance && !guidance.guidance->empty())
        add(*guidance.guidance);
    if (guidance.privilege == quotrix::CredentialGuidance::Privilege::admin)
        add("It takes an administrator key.");
    if (guidance.createURL && !guidance.createURL->empty())
        add("Create one at " + *guidance.createURL + ".");
    return help;
}

} // namespace tandrel
