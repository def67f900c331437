#include "app/sources/CredentialSource.h"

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
    return {Case::cancelled, {}};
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

std::optional<ProviderKind> providerKindFromRawValue(std::string_view raw) {
    for (ProviderKind kind : allProviderKinds)
        if (rawValue(kind) == raw)
            return kind;
    return std::nullopt;
}

} // namespace tandrel
