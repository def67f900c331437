#include "app/sources/APIKeySource.h"

#include "app/sources/SourceSupport.h"
#include "kit/JSONValue.h"
#include "kit/UnicodeText.h"

namespace tandrel {

APIKeySource::APIKeySource(quotrix::ProviderProfile profile, std::string key,
                           std::optional<std::string> name, quotrix::UsageClient usageClient,
                           quotrix::Clock now)
    : profile_(std::move(profile)), key_(std::move(key)), name_(std::move(name)),
      usageClient_(std::move(usageClient)), now_(std::move(now)) {}

Discovery APIKeySource::discover(std::stop_token) const {
    bool hasKey = !quotrix::UnicodeText::trimmed(key_).empty();
    return Discovery{.kind = ProviderKind::apiKey,
                     .isInstalled = true,
                     .hasCredential = hasKey,
                     .detail = hasKey ? "Ready to verify" : "Paste a key to add",
                     .expiresAt = std::nullopt};
}

CollectResult APIKeySource::collect(const ProgressCallback& progress, std::stop_token stop) const {
    std::string key(quotrix::UnicodeText::trimmed(key_));
    if (key.empty())
        return CollectError::noCredential("No key was entered.");
    progress("Verifying the key reads usage from " + profile_.label + "…");
    quotrix::UsageClient::Outcome outcome = usageClient_.fetch(profile_, key, now_(), stop);
    if (!outcome.ok() && outcome.error() == quotrix::QuotaError::network)
        return CollectError::rejected(SourceSupport::unreachableMessage(profile_.label));
    if (!outcome.ok() && outcome.error() == quotrix::QuotaError::authExpired)
        return CollectError::rejected(profile_.label +
                                      " refused the key (auth_expired). Check the key, then try "
                                      "again.");
    if (!outcome.ok())
        return CollectError::rejected(profile_.label + " rejected the key (" +
                                      std::string(quotrix::wireString(outcome.error())) + ").");
    progress(SourceSupport::verifiedText(outcome.value(), now_()));
    quotrix::Timestamp now = now_();
    quotrix::JSONValue::Object fields{
        {"v", 1},
        {"provider", profile_.id},
        {"name", name_ && !name_->empty() ? *name_ : profile_.label},
        {"secret", key},
        {"exp", SourceSupport::codeExpiry(now)},
    };
    return buildPairingPayload(fields, profile_.id, now);
}

} // namespace tandrel
