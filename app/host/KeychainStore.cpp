/*
 * Reads or overwrites a stored secret in logged stages: find the account for a service, then fetch
 * or replace the value. SystemKeychainStore supplies the stages, with injected callables for
 * lookup and overwrite and a run of secret-tool for the protected read. The stage functions judge
 * each outcome and turn it into an item or a KeychainError. All lines they log for one attempt
 * share a fresh identifier. Nothing is retried; the first failure ends the attempt.
 */
#include "app/host/KeychainStore.h"

#include "app/host/CommandLocator.h"
#include "app/host/KeychainStages.h"
#include "app/host/PairingDiagnostics.h"

#include <cstdlib>
#include <string_view>
namespace tandrel {

namespace KeychainStages {

KeychainReadResult read(const std::string& service, const AccountLookup& accountLookup,
                        const ProtectedRead& protectedRead, std::string_view storeName) {
    const std::string store(storeName);
    const std::string id = PairingDiagnostics::newAttemptID();
    PairingDiagnostics::log(id, "KC-01", store + " metadata lookup started");
    auto account = accountLookup(service);
    // A failed lookup gets no closing line from this function, so KC-01 may stand alone under its
    // identifier.
    if (!account)
        return account.error();
    // The outer result says whether the lookup worked, the inner optional whether an item exists.
    // A missing item is therefore a successful read that holds nothing, not an error.
    if (!account.value()) {
        PairingDiagnostics::log(id, "KC-02", store + " item not found");
        return std::optional<KeychainItem>();
    }

    PairingDiagnostics::log(id, "KC-03", "protected " + store + " read started");
    ProcessResult result = protectedRead(service, *account.value());
    // Tested before the exit status, because a run stopped at its deadline normally ends non-zero
    // as well and would otherwise be reported as KC-05.
    if (result.timedOut) {
        PairingDiagnostics::log(id, "KC-04", "protected " + store + " read timed out");
        return KeychainError::timedOut();
    }
    if (result.exitCode != 0) {
        PairingDiagnostics::log(id, "KC-05",
                                "protected " + store + " read exited status " +
                                    std::to_string(result.exitCode));
        return KeychainError::commandFailed(result.exitCode);
    }
    // SystemProcessRunner also hands back empty text when the output is not valid UTF-8, so such a
    // secret ends here despite exit status 0.
    if (result.stdout.empty()) {
        PairingDiagnostics::log(id, "KC-06", "protected " + store + " read returned empty data");
        return KeychainError::unexpectedFormat();
    }
    PairingDiagnostics::log(id, "KC-07", "protected " + store + " read succeeded");
    return std::optional<KeychainItem>(KeychainItem{*account.value(), std::move(result.stdout)});
}

KeychainUpdateResult update(const std::string& service, const std::string& account,
                            const std::string& data, const AccountLookup& accountLookup,
                            const ValueUpdate& updateValue, std::string_view storeName) {
    const std::string store(storeName);
    const std::string id = PairingDiagnostics::newAttemptID();
    PairingDiagnostics::log(id, "KC-08", "existing " + store + " value update started");
    auto found = accountLookup(service);
    if (!found)
        return found.error();
    // The lookup goes by service alone, so the account has to be compared before anything is
    // written. If the item belongs to "alice" and the caller passes "bob", the value stays
    // untouched and the caller gets -25300, the same as for a missing item.
    if (!found.value() || *found.value() != account) {
        PairingDiagnostics::log(id, "KC-09", store + " update target mismatch or missing");
        return KeychainError::status(KeychainError::itemNotFound);
    }
    // The optional carries the error, so a value here means the overwrite failed and KC-10 must
    // not be logged.
    if (KeychainUpdateResult failure = updateValue(service, account, data))
        return failure;
    PairingDiagnostics::log(id, "KC-10", "existing " + store + " value update succeeded");
    return std::nullopt;
}

KeychainError updateFailed(std::int32_t status) {
    PairingDiagnostics::log(PairingDiagnostics::systemIdentifier, "KC-11",
                            "SecItemUpdate failed status " + std::to_string(status));
    return KeychainError::status(status);
}

} // namespace KeychainStages

namespace {

// The first `secret-tool` on this process's PATH (absolute folders only), else the packaged one.
std::string secretToolOnPath() {
    const char* path = std::getenv("PATH");
    // An unset PATH counts as empty, which skips the loop and leads straight to the packaged path.
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        // Empty and relative entries would depend on the current directory. With
        // "/opt/bin::bin:/usr/bin", only /opt/bin/secret-tool and then /usr/bin/secret-tool are
        // tried.
        if (folder.starts_with('/')) {
            std::string candidate = std::string(folder);
            if (candidate.back() != '/')
                candidate += '/';
            candidate += "secret-tool";
            if (isExecutableFile(candidate))
                return candidate;
        }
        // The last entry has no colon. Without this exit, npos + 1 would wrap to 0, nothing would
        // be removed and the loop would never end.
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return "/usr/bin/secret-tool";
}

} // namespace

SystemKeychainStore::SystemKeychainStore(std::shared_ptr<const ProcessRunning> processRunner,
                                         double commandTimeout, AccountLookup accountLookup,
                                         ValueUpdate updateValue, std::string toolPath)
    : processRunner_(std::move(processRunner)), commandTimeout_(commandTimeout),
      accountLookup_(std::move(accountLookup)), updateValue_(std::move(updateValue)),
      toolPath_(std::move(toolPath)) {}

KeychainReadResult SystemKeychainStore::read(const std::string& service,
                                             std::stop_token stop) const {
    // The lambda may capture by reference because the stage function calls it before returning.
    // The stop token reaches only the tool run, not the account lookup before it.
    return KeychainStages::read(
        service, accountLookup_, [&](const std::string& itemService, const std::string& account) {
            const std::string tool = toolPath_.empty() ? secretToolOnPath() : toolPath_;
            return processRunner_->run(
                tool, {"lookup", "service", itemService, "account", account}, std::nullopt,
                {.timeout = commandTimeout_, .stop = stop, .logName = "secret-tool"});
        });
}

KeychainUpdateResult SystemKeychainStore::update(const std::string& service,
                                                 const std::string& account,
                                                 const std::string& data,
                                                 std::stop_token /*stop*/) const {
    return KeychainStages::update(service, account, data, accountLookup_, updateValue_);
}

std::string KeychainStoring::describe(const std::string& service) const {
    return "the Secret Service item \u201c" + service + "\u201d";
}

std::ostream& operator<<(std::ostream& out, const KeychainError& error) {
    switch (error.errorCase()) {
    case KeychainError::Case::status:
        return out << "KeychainError::status(" << error.value() << ")";
    case KeychainError::Case::commandFailed:
        return out << "KeychainError::commandFailed(" << error.value() << ")";
    case KeychainError::Case::timedOut:
        return out << "KeychainError::timedOut";
    case KeychainError::Case::unexpectedFormat:
        return out << "KeychainError::unexpectedFormat";
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const std::optional<KeychainItem>& item) {
    if (!item)
        return out << "no item";
    return out << "KeychainItem{" << item->account << ", " << item->data.size() << " bytes}";
}

} // namespace tandrel
