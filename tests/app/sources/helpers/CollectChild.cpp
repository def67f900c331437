// Runs one Claude Code collection with the real host services, for the integration and crash
// tests: the system process runner, the system command locator, the key store the app uses for
// Claude Code (the credentials file first, then the Secret Service) and a usage client with the
// shared HTTP session.
//
// Usage: sources_collect_child <backup path> <login time-out in seconds>
//        sources_collect_child --recover <backup path>
//        sources_collect_child --discover <backup path>
// The second form is the next start after an interruption: it mends what it can, puts back
// the newest usable saved session that waits (as `tandrel recover` does) and prints
// "recovery mended=<n> put-back=<n> failed=<n>". The third is a plain discovery, as `tandrel
// list` runs it: it prints "discovery mended=<n> waiting=<n> failed=<n> unusable=<n>".
// Environment read besides the app's own: CHILD_EXPECT_SECRET and
// CHILD_EXPECT_REFRESH (the payload is compared with them, so no token is ever printed);
// CHILD_PAUSE_AT_LINE=n with CHILD_MARKER=path (after the n-th diagnostic line the child creates
// the marker and waits to be killed); CHILD_CANCEL_AT_CODE=code (the collection is cancelled
// when a line with that code is written).
//
// Standard output: one "progress <text>" line per progress text, then either
// "payload provider=<id> exp=<s> token_exp=<s|none> secret_ok=<0|1> refresh_ok=<0|1>
//  client_id=<id> token_url=<url>" or "error <case name> <message>", then "lines <count>".
// Standard error: every diagnostic line.

#include "app/host/CommandLocator.h"
#include "app/host/PairingDiagnostics.h"
#include "app/host/ProcessRunner.h"
#include "app/host/UserAccount.h"
#include "app/sources/ClaudeCodeKeychain.h"
#include "app/sources/ClaudeCodeSource.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

long long wholeSeconds(quotrix::Timestamp time) {
    return static_cast<long long>(quotrix::secondsSince1970(time));
}

// The source as the app makes it, with the real host services.
std::unique_ptr<tandrel::ClaudeCodeSource> makeSource(const std::string& backupPath,
                                                      double loginTimeout) {
    using namespace tandrel;
    auto runner = std::make_shared<SystemProcessRunner>();
    return std::make_unique<ClaudeCodeSource>(
        makeClaudeCodeKeychain(runner), runner,
        std::make_shared<SystemCommandLocator>(
            runner, SystemCommandLocator::Environment::ofThisProcess(),
            SystemCommandLocator::defaultExtraDirectories(UserAccount::homeDirectory())),
        quotrix::UsageClient(nullptr, 15), backupPath, loginTimeout, quotrix::systemNow);
}

} // namespace

int recover(const std::string& backupPath) {
    using namespace tandrel;
    PairingDiagnostics::replaceSink(
        [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    const std::unique_ptr<ClaudeCodeSource> source = makeSource(backupPath, 30);
    std::stop_source stop;
    const RecoveryReport report = source->mendInterrupted(stop.get_token());
    const PutBackReport putBack = source->putBackWaiting(stop.get_token());
    const int failed = putBack.putBack.empty() && putBack.failure ? 1 : 0;
    std::cout << "recovery mended=" << report.mended.size()
              << " put-back=" << (putBack.putBack.empty() ? 0 : 1) << " failed=" << failed
              << std::endl;
    return 0;
}

int discover(const std::string& backupPath) {
    using namespace tandrel;
    const std::unique_ptr<ClaudeCodeSource> source = makeSource(backupPath, 30);
    std::stop_source stop;
    const RecoveryReport report = source->mendInterrupted(stop.get_token());
    std::cout << "discovery mended=" << report.mended.size() << " waiting=" << report.waiting.size()
              << " failed=" << report.failed.size() << " unusable=" << report.unusable.size()
              << std::endl;
    return 0;
}

int main(int argc, char** argv) {
    using namespace tandrel;
    if (argc == 3 && std::string(argv[1]) == "--recover")
        return recover(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--discover")
        return discover(argv[2]);
    if (argc != 3) {
        std::cerr << "usage: sources_collect_child <backup path> <login time-out>\n";
        return 2;
    }
    const std::string backupPath = argv[1];
    const double loginTimeout = std::stod(argv[2]);

    std::stop_source stop;
    std::atomic<int> lineCount = 0;
    const int pauseAtLine = std::atoi(environment("CHILD_PAUSE_AT_LINE").c_str());
    const std::string marker = environment("CHILD_MARKER");
    const std::string cancelAtCode = environment("CHILD_CANCEL_AT_CODE");
    PairingDiagnostics::replaceSink([&](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        if (!cancelAtCode.empty() && line.find("] [" + cancelAtCode + "] ") != std::string::npos)
            stop.request_stop();
        if (++lineCount == pauseAtLine) {
            if (std::FILE* file = std::fopen(marker.c_str(), "w"))
                std::fclose(file);
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });

    const std::unique_ptr<ClaudeCodeSource> source = makeSource(backupPath, loginTimeout);
    Collection result = source->collect(
        [](const std::string& text) { std::cout << "progress " << text << std::endl; },
        stop.get_token());
    if (result) {
        const quotrix::PairingPayload& payload = result->payload;
        std::cout << "payload provider=" << payload.providerID
                  << " exp=" << (payload.expiresAt ? wholeSeconds(*payload.expiresAt) : -1)
                  << " token_exp="
                  << (payload.oauth && payload.oauth->expiresAt
                          ? std::to_string(wholeSeconds(*payload.oauth->expiresAt))
                          : std::string("none"))
                  << " secret_ok=" << (payload.secret == environment("CHILD_EXPECT_SECRET"))
                  << " refresh_ok="
                  << (payload.oauth &&
                      payload.oauth->refreshToken == environment("CHILD_EXPECT_REFRESH"))
                  << " client_id=" << (payload.oauth ? payload.oauth->clientID : "")
                  << " token_url=" << (payload.oauth ? payload.oauth->tokenURL : "") << "\n";
    } else {
        std::cout << "error " << result.error().caseName() << " " << result.error().message()
                  << "\n";
    }
    std::cout << "lines " << lineCount << std::endl;
    return 0;
}
