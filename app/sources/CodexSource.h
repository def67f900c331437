#pragma once

#include "app/host/CommandLocator.h"
#include "app/sources/CredentialSource.h"
#include "app/sources/SourceSupport.h"
#include "kit/UsageClient.h"

#include <memory>
#include <optional>
#include <string>

// The Codex command-line tool's account, paired from its file credential ($CODEX_HOME/auth.json).
// Only the access token leaves this machine; the refresh token stays in the file, which is
// never written.
namespace tandrel {

class CodexSource final : public CredentialSource {
public:
    CodexSource(std::string authFilePath, std::shared_ptr<CommandLocating> commandLocator,
                quotrix::UsageClient usageClient, quotrix::Clock now);

    ProviderKind kind() const override { return ProviderKind::codex; }
    std::string displayName() const override { return "Codex"; }
    std::string providerID() const override {
        return std::string(quotrix::ProviderProfile::codexID);
    }
    const std::string& authFilePath() const { return authFilePath_; }

    Discovery discover(std::stop_token stop) const override;
    Collection collect(const ProgressCallback& progress, std::stop_token stop) const override;
    // The steps of `collect`, one per progress report after the first.
    static const std::vector<GuidedStep>& collectSteps();
    const std::vector<GuidedStep>& steps() const override { return collectSteps(); }

private:
    std::string authFilePath_;
    std::shared_ptr<CommandLocating> commandLocator_;
    quotrix::UsageClient usageClient_;
    quotrix::Clock now_;
};

// Where Codex keeps its file credential: `explicitPath` unchanged when given, else the
// directory named by CODEX_HOME (trimmed, "~" expanded; `codexHome` is the variable's value
// or no value when unset) or home + "/.codex", with "auth.json" appended.
std::string codexAuthFilePath(const std::optional<std::string>& explicitPath,
                              const std::optional<std::string>& codexHome, const std::string& home);

// The non-empty "tokens"."access_token" of the file, read afresh; no value when the file is
// missing, unreadable, not JSON or has no such token.
std::optional<std::string> readAccessToken(const std::string& authFilePath);

// The "exp" claim of a JWT's payload (seconds since 1970, fractions kept); the signature is
// not checked. No value when the token has no readable expiry.
std::optional<quotrix::Timestamp> tokenExpiry(const std::string& token);

// The account's e-mail address, from the "email" claim of the id token in auth.json; none when
// it is missing or no address.
std::optional<std::string> accountEmail(const std::string& authFilePath);

} // namespace tandrel
