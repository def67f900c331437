#pragma once

#include "app/host/Files.h"

#include <QObject>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class QLocalServer;

// One Tandrel window per user, and no terminal Claude Code pairing beside it. The holder of a lock
// file in the user's runtime folder is the instance; a window that holds it listens on a socket
// there, so a second start can ask it to come to the front.
namespace tandrel::SingleInstance {

// Where the lock lives: $XDG_RUNTIME_DIR when set, else /tmp/tandrel-<uid> (created
// owner-only). `problem` says why it cannot be used ("belongs to another user"); empty when it
// can. A folder another user owns or may write to is never used.
struct RuntimeFolder {
    std::filesystem::path path;
    std::string problem;
};
RuntimeFolder runtimeFolder();

// The held lock; released when destroyed or when the process ends. A lock that guards nothing
// (no usable folder, or a lock file that could not be made) lets this start go on as the only
// one; a Claude Code pairing is kept single by the lock beside its store instead.
class Lock {
public:
    explicit Lock(Files::FileLock lock) : lock_(std::move(lock)) {}

    bool guards() const { return lock_.holds(); }

private:
    Files::FileLock lock_;
};

// Takes the lock in `folder`; no value while another process (or another Lock) holds it.
// A folder that cannot hold the lock file yields a lock that guards nothing rather than
// refusing to start.
std::unique_ptr<Lock> acquire(const RuntimeFolder& folder);
std::unique_ptr<Lock> acquire(const std::filesystem::path& folder);

// Where the window that holds the lock listens.
std::filesystem::path raiseSocketPath(const std::filesystem::path& folder);

// Listens for a second start's request; `raiseRequested` is emitted once per request.
class RaiseListener : public QObject {
    Q_OBJECT

public:
    explicit RaiseListener(const std::filesystem::path& folder, QObject* parent = nullptr);
    bool isListening() const;

signals:
    void raiseRequested();

private:
    QLocalServer* server_;
};

// Asks the window of the running instance to come to the front; false when no window answers
// within `timeoutMs` (the instance is a terminal pairing, or has just ended).
bool askToRaise(const std::filesystem::path& folder, int timeoutMs);

} // namespace tandrel::SingleInstance
