#pragma once

#include "app/sources/CredentialSource.h"
#include "app/sources/SessionBackup.h"

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// What a source that backs a session up while it collects offers beyond collecting: mending
// and putting back the sessions interrupted pairings left saved. Reached through
// CredentialSource::sessionRecovery(), so front ends need not know which source it is.
namespace tandrel {

// What looking for interrupted pairings found and did.
struct RecoveryReport {
    // Backups whose original was written back and verified (or that were plain leftovers).
    std::vector<std::string> mended;
    // Backups that may be the only copy of the original and wait for the user to put them back.
    std::vector<std::string> waiting;
    // Backups whose original could not be put back.
    std::vector<std::string> failed;
    // Backups left alone because they cannot be read or hold no Claude Code session.
    std::vector<UnusableBackup> unusable;
};

// What putting back the waiting saved sessions did.
struct PutBackReport {
    // The backup whose original is back in its store, verified; empty when none is.
    std::string putBack;
    // Backups passed over, newest first.
    std::vector<UnusableBackup> skipped;
    // The failure of the last backup tried, when none could be put back.
    std::optional<CollectError> failure;
    // Once one is put back: the others left in place, and why they are not the original.
    std::vector<UnusableBackup> left;
};

class SessionRecovery {
public:
    virtual ~SessionRecovery() = default;

    // Looks for sessions left saved by runs that ended mid-attempt and mends what it safely can;
    // the rest waits for the user.
    virtual RecoveryReport mendInterrupted(std::stop_token stop) const = 0;
    // Saved sessions of earlier runs that wait for the user, newest first.
    virtual std::vector<std::string> waitingBackups() const = 0;
    // The waiting saved session that putting back acts on first; none when none can be.
    virtual std::optional<std::string> backupToPutBack() const = 0;
    // "Put back the saved session": the waiting ones, the true original first, until one is
    // put back.
    virtual PutBackReport putBackWaiting(std::stop_token stop) const = 0;
};

} // namespace tandrel
