// The output of `claude auth status`, read by the status probe. Input: the tool's standard
// output. Property: signed in or out exactly when the output is a JSON object whose "loggedIn"
// is a boolean, as that boolean says; anything else is unavailable.
#include "app/sources/ClaudeCodeSource.h"
#include "fuzz/FuzzSupport.h"
#include "kit/JSONValue.h"

using namespace tandrel;
using tandrel::fuzz::require;

namespace {

class PrintingRunner final : public ProcessRunning {
public:
    using ProcessRunning::run;
    std::string output;

    // Output past the limit reads as none, as the real runner gives it.
    ProcessResult run(const std::string&, const std::vector<std::string>&,
                      const std::optional<std::string>&,
                      const ProcessOptions& options) const override {
        return {1, output.size() > options.outputLimit ? "" : output, "", false};
    }
};

class FixedLocator final : public CommandLocating {
public:
    std::optional<std::string> locate(const std::string&, std::stop_token) override {
        return "/usr/bin/claude";
    }
};

class EmptyKeychain final : public KeychainStoring {
public:
    KeychainReadResult read(const std::string&, std::stop_token) const override {
        return std::optional<KeychainItem>();
    }
    KeychainUpdateResult update(const std::string&, const std::string&, const std::string&,
                                std::stop_token) const override {
        return std::nullopt;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto runner = std::make_shared<PrintingRunner>();
    static const ClaudeCodeSource source(
        std::make_shared<EmptyKeychain>(), runner, std::make_shared<FixedLocator>(),
        quotrix::UsageClient(), "/nonexistent/claude-session-backup.json", 300,
        [] { return quotrix::timestampFromSecondsSince1970(1765872000); });
    runner->output.assign(tandrel::fuzz::text(data, size));

    const CLIStatus status = source.cliStatus({});
    const quotrix::Decoded<quotrix::JSONValue> document = quotrix::JSONValue::parse(runner->output);
    const quotrix::JSONValue* loggedIn = document ? document->member("loggedIn") : nullptr;
    const std::optional<bool> flag = loggedIn ? loggedIn->asBool() : std::nullopt;
    const CLIStatus expected = !flag   ? CLIStatus::unavailable
                               : *flag ? CLIStatus::signedIn
                                       : CLIStatus::signedOut;
    require(status == expected, "the status follows the loggedIn member");
    return 0;
}
