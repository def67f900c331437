#pragma once

#include "app/host/CommandLocator.h"
#include "app/host/KeychainStore.h"
#include "app/host/ProcessRunner.h"
#include "kit/HTTPTransport.h"
#include "kit/ProviderProfile.h"
#include "kit/UsageClient.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Scriptable stand-ins for the host services, for tests of the logic above them.
namespace tandrel::test {

// A store of one item. Hooks run before an operation answers, so a test can change the item
// (a sign-in writing) or cancel the collection at a precise point.
class FakeKeychain final : public KeychainStoring {
public:
    mutable std::optional<KeychainItem> item;
    // Reads answered with this error instead (counted from the first read, 0-based).
    std::map<int, KeychainError> failingReads;
    // Reads answered with this item instead, the store itself unchanged.
    std::map<int, KeychainItem> substitutedReads;
    std::optional<KeychainError> updateError;
    std::function<void(int readIndex)> beforeRead;
    std::function<void()> beforeUpdate;

    mutable int reads = 0;
    mutable int updates = 0;
    // Whether each operation's stop token had been stopped when it was called.
    mutable std::vector<bool> stoppedTokens;

    KeychainReadResult read(const std::string& service, std::stop_token stop) const override;
    KeychainUpdateResult update(const std::string& service, const std::string& account,
                                const std::string& data, std::stop_token stop) const override;
};

// Answers `claude auth status` and `claude auth login` with scripted behaviour.
class FakeClaude final : public ProcessRunning {
public:
    // Standard output of each `auth status` run, in order; the last one repeats.
    std::vector<std::string> statusOutputs{R"({"loggedIn": true})"};
    // What `auth login` does (writes into a store, cancels, ...); it exits with status 0.
    std::function<void(std::stop_token)> onLogin;
    bool loginTimesOut = false;
    bool statusTimesOut = false;

    mutable std::vector<std::vector<std::string>> runs;

    using ProcessRunning::run;
    ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& standardInput,
                      const ProcessOptions& options) const override;
};

class FakeLocator final : public CommandLocating {
public:
    // Answers of successive lookups; the last one repeats.
    std::vector<std::optional<std::string>> answers{std::string("/usr/local/bin/claude")};
    mutable int lookups = 0;

    std::optional<std::string> locate(const std::string& name, std::stop_token stop) override;
};

// The HTTP side of usage requests, without a network: the real usage client sends through it.
// The secret is read from the request's Authorization header ("Bearer " + secret); a secret
// named in `failures` is answered so that the client ends with that quota error (401, 403, 429,
// a reply that is no JSON, or no connection); every other one gets a 200 reply that the built-in
// profiles and the example profile can read.
struct FakeUsage final : quotrix::HTTPSession {
    std::map<std::string, quotrix::QuotaError> failures;
    std::function<void(const std::string& secret)> onFetch;
    std::vector<std::string> secrets;
    std::vector<std::string> paths;

    quotrix::HTTPResult send(const quotrix::HTTPRequest& request, std::stop_token cancel) override;
    // A client over this session; the session must outlive it.
    quotrix::UsageClient client();
};

// Whether any line contains `text`.
bool anyLineContains(const std::vector<std::string>& lines, const std::string& text);

// The codes of the lines that start with `prefix` ("CC-"), in order.
std::vector<std::string> codesStartingWith(const std::vector<std::string>& codes,
                                           const std::string& prefix);

// A small API-key profile, id "example", label "Example".
quotrix::ProviderProfile exampleProfile();

// A fixed clock.
inline quotrix::Timestamp fixedNow() {
    return quotrix::timestampFromSecondsSince1970(1'800'000'000);
}

} // namespace tandrel::test
