#pragma once

#include <QObject>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QLocalServer;

// One Tandrel per user for what must not run twice: the window, and a Claude Code pairing in a
// terminal (two sign-ins would fight over the one credential store). The holder of a lock file
// in the user's runtime folder is the instance; a window that holds it listens on a socket
// there, so a second start can ask it to come to the front.
namespace tandrel::SingleInstance {

// $XDG_RUNTIME_DIR when it names a folder, else /tmp/tandrel-<uid> made private to this user.
// Empty when neither can be used.
std::filesystem::path runtimeFolder();

// The held lock; released when destroyed or when the process ends.
class Lock {
public:
    explicit Lock(int fd) : fd_(fd) {}
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    int fd_;
};

// Takes the lock in `folder`; no value while another process (or another Lock) holds it.
// A folder that cannot hold the lock file yields a lock that guards nothing rather than
// refusing to start.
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
