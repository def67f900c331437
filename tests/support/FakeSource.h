#pragma once

#include "app/flow/GuidedFlowController.h"
#include "app/sources/APIKeySource.h"
#include "app/sources/ClaudeCodeSignIn.h"
#include "app/sources/ClaudeCodeSource.h"
#include "app/sources/CodexSource.h"
#include "app/sources/CredentialSource.h"
#include "kit/ProviderProfile.h"
#include "tests/support/Gate.h"
#include "tests/support/Secrets.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

// Stand-ins for credential sources in tests of the logic above them.
namespace tandrel::test {

// A provider profile with only its id and label, for the lists and sheets built from profiles.
inline quotrix::ProviderProfile profile(const std::string& id, const std::string& label) {
    quotrix::ProviderProfile p;
    p.id = id;
    p.label = label;
    return p;
}

// A payload as a source returns it; the secret tells payloads apart.
inline quotrix::PairingPayload samplePayload(const std::string& value = "secret-1") {
    quotrix::PairingPayload payload;
    payload.providerID = "codex";
    payload.secret = secret(value);
    return payload;
}

// What one collect attempt does: report progress, optionally wait at a gate, then end.
struct Script {
    std::vector<std::string> progress = {};
    std::shared_ptr<Gate> gate = nullptr;    // wait here before ending, when set
    std::function<Collection()> result = {}; // the ending; may throw
    bool stopEndsWithCancelled = true;       // a stop during the wait fails with `cancelled`
    std::atomic<int>* started = nullptr;     // counts attempts when set
};

inline CollectOperation scripted(Script script) {
    return [script](const ProgressCallback& progress, std::stop_token stop) -> Collection {
        if (script.started) {
            ++*script.started;
        }
        for (const std::string& message : script.progress) {
            progress(message);
        }
        if (script.gate && !script.gate->wait(stop) && script.stopEndsWithCancelled) {
            return CollectError::cancelled();
        }
        return script.result();
    };
}

class FakeSource : public CredentialSource {
public:
    FakeSource(ProviderKind kind, std::string name, Discovery discovery,
               std::chrono::milliseconds discoverDelay = std::chrono::milliseconds(0))
        : kind_(kind), name_(std::move(name)), discovery_(std::move(discovery)),
          discoverDelay_(discoverDelay) {}

    ProviderKind kind() const override { return kind_; }
    std::string displayName() const override { return name_; }
    std::string providerID() const override {
        switch (kind_) {
        case ProviderKind::claudeCode:
            return std::string(quotrix::ProviderProfile::claudeCodeID);
        case ProviderKind::codex:
            return std::string(quotrix::ProviderProfile::codexID);
        case ProviderKind::apiKey:
            break;
        }
        // An API-key source is named after its profile: "Kimi Code" is "kimi-code".
        std::string id;
        for (const char c : name_)
            id += c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return id;
    }
    Discovery discover(std::stop_token) const override {
        std::this_thread::sleep_for(discoverDelay_);
        ++discoverCalls;
        std::lock_guard lock(discoveryMutex_);
        return discovery_;
    }
    // What the next discovery finds.
    void setDiscovery(Discovery discovery) {
        std::lock_guard lock(discoveryMutex_);
        discovery_ = std::move(discovery);
    }
    Collection collect(const ProgressCallback& progress, std::stop_token stop) const override {
        return operation(progress, stop);
    }
    // The steps of the real source of its kind.
    const std::vector<GuidedStep>& steps() const override {
        switch (kind_) {
        case ProviderKind::claudeCode:
            return ClaudeCodeSource::collectSteps();
        case ProviderKind::codex:
            return CodexSource::collectSteps();
        case ProviderKind::apiKey:
            break;
        }
        return APIKeySource::collectSteps();
    }
    std::shared_ptr<SignInRelay> signInRelay() const override { return relay; }
    SessionRecovery* sessionRecovery() override { return recovery; }

    CollectOperation operation = [](const ProgressCallback&, std::stop_token) -> Collection {
        return CollectError::noCredential("Nothing here.");
    };
    mutable std::atomic<int> discoverCalls{0};
    // Offered to the sheet as the source's sign-in, when set.
    std::shared_ptr<SignInRelay> relay;
    // Offered as the source's saved-session recovery, when set; the test owns it.
    SessionRecovery* recovery = nullptr;

private:
    ProviderKind kind_;
    std::string name_;
    mutable std::mutex discoveryMutex_;
    Discovery discovery_;
    std::chrono::milliseconds discoverDelay_;
};

inline Discovery discovery(ProviderKind kind, bool installed, bool credential,
                           std::string detail = "detail") {
    Discovery d;
    d.kind = kind;
    d.isInstalled = installed;
    d.hasCredential = credential;
    d.detail = std::move(detail);
    return d;
}

} // namespace tandrel::test
