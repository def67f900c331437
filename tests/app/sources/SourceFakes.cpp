#include "tests/app/sources/SourceFakes.h"

#include <algorithm>

namespace tandrel::test {

// The stop state is noted before the hook, so a cancel made inside beforeRead first shows up in
// the next operation's entry. An error scripted for an index wins over a substitute for the same
// index, and an empty store is a successful read of nullopt.
KeychainReadResult FakeKeychain::read(const std::string&, std::stop_token stop) const {
    int index = reads++;
    stoppedTokens.push_back(stop.stop_requested());
    if (beforeRead)
        beforeRead(index);
    if (auto failure = failingReads.find(index); failure != failingReads.end())
        return failure->second;
    if (auto substitute = substitutedReads.find(index); substitute != substitutedReads.end())
        return std::optional<KeychainItem>(substitute->second);
    return item;
}

KeychainUpdateResult FakeKeychain::update(const std::string&, const std::string& account,
                                          const std::string& data, std::stop_token stop) const {
    // Counts attempts, so an update that then fails is included.
    ++updates;
    stoppedTokens.push_back(stop.stop_requested());
    if (beforeUpdate)
        beforeUpdate();
    if (updateError)
        return updateError;
    // Checked after the hook, which may have removed or replaced the item. An update never creates
    // an item: with none stored, or one under another account, it answers itemNotFound.
    if (!item || item->account != account)
        return KeychainError::status(KeychainError::itemNotFound);
    // Only the data changes; nullopt, returned next, means success.
    item->data = data;
    return std::nullopt;
}

ProcessResult FakeClaude::run(const std::string&, const std::vector<std::string>& arguments,
                              const std::optional<std::string>&,
                              const ProcessOptions& options) const {
    const std::stop_token stop = options.stop;
    runs.push_back(arguments);
    if (arguments == std::vector<std::string>{"auth", "status"}) {
        // The current run is already in the list, so the count is at least 1. With two outputs,
        // runs 1, 2 and 3 pick indexes 0, 1 and 1. statusOutputs must hold at least one entry.
        std::size_t statusRuns = 0;
        for (const auto& run : runs)
            statusRuns += run == arguments ? 1 : 0;
        const std::string& output = statusOutputs[std::min(statusRuns, statusOutputs.size()) - 1];
        return ProcessResult{.exitCode = statusTimesOut ? 15 : 0,
                             .stdout = output,
                             .stderr = "",
                             .timedOut = statusTimesOut};
    }
    // Any arguments other than exactly "auth status" count as a login. The hook runs even when the
    // login is set to time out, so a test can have the sign-in write its item first.
    if (onLogin)
        onLogin(stop);
    return ProcessResult{
        .exitCode = loginTimesOut ? 15 : 0, .stdout = "", .stderr = "", .timedOut = loginTimesOut};
}

std::optional<std::string> FakeLocator::locate(const std::string&, std::stop_token) {
    // With two answers, lookups 0, 1 and 2 give indexes 0, 1 and 1. answers must not be empty,
    // since size() - 1 would wrap around.
    std::size_t index =
        std::min<std::size_t>(static_cast<std::size_t>(lookups), answers.size() - 1);
    ++lookups;
    return answers[index];
}

quotrix::HTTPResult FakeUsage::send(const quotrix::HTTPRequest& request, std::stop_token) {
    // Stays empty when no Bearer header is found; the request is still recorded and answered under
    // that empty secret.
    std::string secret;
    for (const auto& [name, value] : request.headers)
        if (name == "Authorization" && value.starts_with("Bearer "))
            secret = value.substr(7);
    secrets.push_back(secret);
    std::string path = request.url.substr(request.url.find('/', request.url.find("//") + 2));
    paths.push_back(path);
    if (onFetch)
        onFetch(secret);
    // Claude's usage endpoint refuses every client that does not name itself Claude Code
    // (anthropics/claude-code#30930).
    const bool claudeCode =
        std::any_of(request.headers.begin(), request.headers.end(), [](const auto& header) {
            return header.first == "User-Agent" && header.second.starts_with("claude-code/");
        });
    // Comes before the lookup in failures, so a missing client name gives 429 even for a secret
    // scripted to fail in another way.
    if (path == "/api/oauth/usage" && !claudeCode)
        return quotrix::HTTPResponse{
            429, R"({"error":{"type":"rate_limit_error","message":"Rate limited."}})"};
    // Looked up after onFetch, so the hook can add or lift a failure for the very request being
    // answered.
    auto failure = failures.find(secret);
    if (failure == failures.end())
        return quotrix::HTTPResponse{
            200, R"({"five_hour":{"utilization":12},"rate_limit":{"primary_window":)"
                 R"({"used_percent":5}}})"};
    switch (failure->second) {
    case quotrix::QuotaError::authExpired:
        return quotrix::HTTPResponse{401, R"({"error":"invalid token"})"};
    case quotrix::QuotaError::permissionDenied:
        return quotrix::HTTPResponse{403, "{}"};
    case quotrix::QuotaError::rateLimited:
        return quotrix::HTTPResponse{429, "{}"};
    case quotrix::QuotaError::parseFailed:
        return quotrix::HTTPResponse{200, "<html>maintenance</html>"};
    // Leaves the switch for the transport error below, since a lost connection has no HTTP
    // response to return.
    case quotrix::QuotaError::network:
        break;
    }
    return quotrix::TransportError::cannotConnect;
}

// The shared_ptr is built with an empty owner and a pointer to this, so dropping the client
// doesn't delete the fake.
quotrix::UsageClient FakeUsage::client() {
    // Not owned: the scenario that holds this session outlives the client.
    return quotrix::UsageClient(
        std::shared_ptr<quotrix::HTTPSession>(std::shared_ptr<void>(), this));
}

// Fits FakeUsage: the credential goes into the Bearer header that send() reads, and
// $.five_hour.utilization finds 12 in its success reply, against a limit of 100.
quotrix::ProviderProfile exampleProfile() {
    return quotrix::ProviderProfile::decode(R"({
        "id": "example", "label": "Example",
        "request": {"url": "https://api.example.com/v1/usage",
                    "headers": {"Authorization": "Bearer {{credential}}"}},
        "quotas": [{"id": "five_hour", "label": "5-hour limit", "unit": "",
                    "used": "$.five_hour.utilization", "limit": 100}]})")
        .value();
}

// An empty list gives false; an empty text is found in any line.
bool anyLineContains(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// Keeps duplicates, so a test can check how often a code occurred as well as the order.
std::vector<std::string> codesStartingWith(const std::vector<std::string>& codes,
                                           const std::string& prefix) {
    std::vector<std::string> result;
    for (const std::string& code : codes)
        if (code.starts_with(prefix))
            result.push_back(code);
    return result;
}

} // namespace tandrel::test
