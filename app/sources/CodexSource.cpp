#include "app/sources/CodexSource.h"

#include "app/host/Files.h"
#include "kit/JSONValue.h"
#include "kit/ProviderProfile.h"
#include "kit/UnicodeText.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace tandrel {
namespace {

constexpr const char* noFileCredentialMessage =
    "No Codex file credential was found. Run `codex` and sign in first. Tandrel supports the "
    "file store at $CODEX_HOME/auth.json; Codex credentials kept in the Secret Service or only "
    "in memory cannot be paired.";

// Standard Base64 with "=" padding only at the end; any other character fails.
std::optional<std::string> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    if (padding > 2)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        char c = text[i];
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        else
            return std::nullopt;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

std::string daysAgoText(double days) {
    std::array<char, 64> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%.1f", days);
    return buffer.data();
}

} // namespace

std::string codexAuthFilePath(const std::optional<std::string>& explicitPath,
                              const std::optional<std::string>& codexHome,
                              const std::string& home) {
    if (explicitPath)
        return *explicitPath;
    std::string base =
        codexHome ? std::string(quotrix::UnicodeText::trimmed(*codexHome)) : std::string();
    if (base.empty())
        base = home + "/.codex";
    if (base == "~" || base.starts_with("~/"))
        base = home + base.substr(1);
    if (!base.ends_with('/'))
        base += '/';
    return base + "auth.json";
}

std::optional<std::string> readAccessToken(const std::string& authFilePath) {
    const Files::ReadResult contents = Files::read(authFilePath, Files::credentialLimit);
    if (!contents)
        return std::nullopt;
    quotrix::Decoded<quotrix::JSONValue> document = quotrix::JSONValue::parse(*contents);
    if (!document)
        return std::nullopt;
    const quotrix::JSONValue* tokens = document->member("tokens");
    if (tokens == nullptr || tokens->asObject() == nullptr)
        return std::nullopt;
    const quotrix::JSONValue* access = tokens->member("access_token");
    const std::string* token = access != nullptr ? access->asString() : nullptr;
    if (token == nullptr || token->empty())
        return std::nullopt;
    return *token;
}

std::optional<quotrix::Timestamp> tokenExpiry(const std::string& token) {
    std::size_t firstDot = token.find('.');
    if (firstDot == std::string::npos)
        return std::nullopt;
    std::size_t secondDot = token.find('.', firstDot + 1);
    std::string payload =
        token.substr(firstDot + 1,
                     secondDot == std::string::npos ? std::string::npos : secondDot - firstDot - 1);
    for (char& c : payload) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    while (payload.size() % 4 != 0)
        payload += '=';
    std::optional<std::string> bytes = decodeBase64(payload);
    if (!bytes)
        return std::nullopt;
    quotrix::Decoded<quotrix::JSONValue> claims = quotrix::JSONValue::parse(*bytes);
    if (!claims || claims->asObject() == nullptr)
        return std::nullopt;
    const quotrix::JSONValue* exp = claims->member("exp");
    std::optional<double> seconds = exp != nullptr ? exp->asNumber() : std::nullopt;
    if (!seconds || !std::isfinite(*seconds))
        return std::nullopt;
    return quotrix::timestampFromSecondsSince1970(*seconds);
}

CodexSource::CodexSource(std::string authFilePath, std::shared_ptr<CommandLocating> commandLocator,
                         quotrix::UsageClient usageClient, quotrix::Clock now)
    : authFilePath_(std::move(authFilePath)), commandLocator_(std::move(commandLocator)),
      usageClient_(std::move(usageClient)), now_(std::move(now)) {}

Discovery CodexSource::discover(std::stop_token stop) const {
    Discovery discovery;
    discovery.kind = ProviderKind::codex;
    if (!commandLocator_->locate("codex", stop)) {
        discovery.detail = "Not installed";
        return discovery;
    }
    discovery.isInstalled = true;
    std::optional<std::string> token = readAccessToken(authFilePath_);
    if (!token) {
        discovery.detail = "No readable file credential";
        return discovery;
    }
    discovery.hasCredential = true;
    discovery.expiresAt = tokenExpiry(*token);
    discovery.detail = discovery.expiresAt && *discovery.expiresAt <= now_()
                           ? "Expired — run `codex` to sign in again"
                           : "Ready to pair";
    return discovery;
}

CollectResult CodexSource::collect(const ProgressCallback& progress, std::stop_token stop) const {
    // The sheet starts on reading the file; each progress report moves it one step on.
    std::optional<std::string> token = readAccessToken(authFilePath_);
    if (!token)
        return CollectError::noCredential(noFileCredentialMessage);
    progress("Checking the token's expiry…");
    std::optional<quotrix::Timestamp> expiry = tokenExpiry(*token);
    if (expiry && *expiry <= now_()) {
        double days = (now_() - *expiry).count() / 86400.0;
        return CollectError::noCredential("The Codex token expired " + daysAgoText(days) +
                                          " days ago. Run `codex` to refresh it, then try again.");
    }
    if (stop.stop_requested())
        return CollectError::cancelled();
    progress("Checking it still reads usage…");
    quotrix::UsageClient::Outcome outcome =
        usageClient_.fetch(quotrix::ProviderProfile::codex(), *token, now_(), stop);
    if (!outcome.ok() && outcome.error() == quotrix::QuotaError::network)
        return CollectError::rejected(SourceSupport::unreachableMessage("Codex"));
    if (!outcome.ok())
        return CollectError::rejected("Codex rejected the token (" +
                                      std::string(quotrix::wireString(outcome.error())) +
                                      "). Run `codex` to " + "refresh it, then try again.");
    progress(SourceSupport::verifiedText(outcome.value(), now_()));
    quotrix::Timestamp now = now_();
    quotrix::JSONValue::Object fields{
        {"v", 1},
        {"provider", providerID()},
        {"name", displayName()},
        {"secret", *token},
        {"exp", SourceSupport::codeExpiry(now)},
    };
    if (expiry)
        fields.emplace("token_exp", SourceSupport::wholeSecondsSince1970(*expiry));
    return buildPairingPayload(fields, providerID(), now);
}

} // namespace tandrel
