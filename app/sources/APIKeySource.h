#pragma once

#include "app/sources/CredentialSource.h"
#include "app/sources/SourceSupport.h"
#include "kit/ProviderProfile.h"
#include "kit/UsageClient.h"

#include <filesystem>
#include <optional>
#include <string>

// A provider reached with an API key the user pastes, described by one provider profile. The
// key lives only in memory; nothing is written anywhere.
namespace tandrel {

class APIKeySource final : public CredentialSource {
public:
    // `key` as pasted (surrounding white space allowed); `name`, when present and non-empty,
    // replaces the profile label as the account name in the payload. `userFile` names the file
    // of the user's own profile folder the profile was read from; none for a shipped one.
    APIKeySource(quotrix::ProviderProfile profile, std::string key, std::optional<std::string> name,
                 quotrix::UsageClient usageClient, quotrix::Clock now,
                 std::optional<std::filesystem::path> userFile = std::nullopt);

    ProviderKind kind() const override { return ProviderKind::apiKey; }
    std::string displayName() const override { return profile_.label; }
    std::string providerID() const override { return profile_.id; }
    const quotrix::ProviderProfile& profile() const { return profile_; }
    // For a profile of the user's own folder, where it is and where it sends the key ("Your own
    // profile (FILE): it sends the key to HOST."); empty for a shipped one.
    std::string originNote() const override;

    Discovery discover(std::stop_token stop) const override;
    Collection collect(const ProgressCallback& progress, std::stop_token stop) const override;
    // The steps of `collect`, one per progress report after the first.
    static const std::vector<GuidedStep>& collectSteps();
    const std::vector<GuidedStep>& steps() const override { return collectSteps(); }

private:
    quotrix::ProviderProfile profile_;
    std::string key_;
    std::optional<std::string> name_;
    quotrix::UsageClient usageClient_;
    quotrix::Clock now_;
    std::optional<std::filesystem::path> userFile_;
};

// Where to get a key for `profile` and what kind to make, from the profile: its advice, then
// "Create one at <address>." Empty when the profile says neither.
std::string apiKeyHelp(const quotrix::ProviderProfile& profile);

} // namespace tandrel
