#include "tests/app/sources/SourceFakes.h"

namespace tandrel::test {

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
    ++updates;
    stoppedTokens.push_back(stop.stop_requested());
    if (beforeUpdate)
        beforeUpdate();
    if (updateError)
        return updateError;
    if (!item || item->account != account)
        return KeychainError::status(KeychainError::itemNotFound);
    item->data = data;
    return std::nullopt;
}

ProcessResult FakeClaude::run(const std::string&, const std::vector<std::string>& arguments,
                              const std::optional<std::string>&, double,
                              std::stop_token stop) const {
    runs.push_back(arguments);
    if (arguments == std::vector<std::string>{"auth", "status"}) {
        std::size_t statusRuns = 0;
        for (const auto& run : runs)
            statusRuns += run == arguments ? 1 : 0;
        const std::string& output = statusOutputs[std::min(statusRuns, statusOutputs.size()) - 1];
        return ProcessResult{.exitCode = 0, .stdout = output, .stderr = "", .timedOut = false};
    }
    if (onLogin)
        onLogin(stop);
    return ProcessResult{
        .exitCode = loginTimesOut ? 15 : 0, .stdout = "", .stderr = "", .timedOut = loginTimesOut};
}

std::optional<std::string> FakeLocator::locate(const std::string&, std::stop_token) {
    std::size_t index =
        std::min<std::size_t>(static_cast<std::size_t>(lookups), answers.size() - 1);
    ++lookups;
    return answers[index];
}

quotrix::UsageClient FakeUsage::client() {
    return quotrix::UsageClient([this](const quotrix::ProviderProfile& profile,
                                       const std::string& secret,
                                       quotrix::Timestamp, std::stop_token) {
        secrets.push_back(secret);
        profileIDs.push_back(profile.id);
        if (onFetch)
            onFetch(secret);
        if (auto failure = failures.find(secret); failure != failures.end())
            return quotrix::UsageClient::Outcome{failure->second};
        return quotrix::UsageClient::Outcome{quotrix::QuotaPayload{}};
    });
}

quotrix::ProviderProfile exampleProfile() {
    return quotrix::ProviderProfile{"example", "Example", "https://api.example.com/usage"};
}

bool anyLineContains(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

std::vector<std::string> codesStartingWith(const std::vector<std::string>& codes,
                                           const std::string& prefix) {
    std::vector<std::string> result;
    for (const std::string& code : codes)
        if (code.starts_with(prefix))
            result.push_back(code);
    return result;
}

} // namespace tandrel::test
