/*
 * Lets one process per user hold a file lock, and a later start ask the holder to come forward.
 * runtimeFolder picks and checks the folder, acquire locks a file in it, and the holder opens a
 * RaiseListener on a socket beside that file. A start that was refused the lock can call
 * askToRaise with the same folder; the exchange is one line each way, "raise" and "ok".
 */
#include "app/flow/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace tandrel::SingleInstance {
namespace fs = std::filesystem;

namespace {

constexpr char raiseRequest[] = "raise\n";

// Why `folder` cannot hold the lock; empty when it can. Only a folder of this user that nobody
// else may write to keeps others from taking or replacing the lock file.
std::string folderProblem(const fs::path& folder) {
    struct stat info{};
    // lstat does not follow links, so a symbolic link to a folder ends as "is not a folder"
    // instead of being judged by its target.
    if (::lstat(folder.c_str(), &info) != 0)
        return "does not exist";
    if (!S_ISDIR(info.st_mode))
        return "is not a folder";
    if (info.st_uid != ::getuid())
        return "belongs to another user";
    // Mode 0755 passes; 0775 fails on the group's write bit.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "can be written by other users";
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return "cannot be written";
    return {};
}

} // namespace

RuntimeFolder runtimeFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime) {
        // A relative path depends on the working directory, so two starts could end up with
        // different lock files.
        if (*runtime != '/')
            return {runtime, "is not an absolute path"};
        return {runtime, folderProblem(runtime)};
    }
    const fs::path folder = "/tmp/tandrel-" + std::to_string(::getuid());
    ::mkdir(folder.c_str(), 0700);
    // mkdir also fails when the folder already exists, so its result is not used; this check
    // decides for a new and an old folder alike.
    std::string problem = folderProblem(folder);
    struct stat info{};
    // Ours but readable by others (an older Tandrel made it so): made private again.
    if (problem.empty() && ::lstat(folder.c_str(), &info) == 0 && (info.st_mode & 0077) != 0 &&
        ::chmod(folder.c_str(), 0700) != 0)
        problem = "cannot be made private";
    return {folder, problem};
}

std::unique_ptr<Lock> acquire(const RuntimeFolder& folder) {
    // A Lock around an empty FileLock lets the start go on without a guard; null is kept for a
    // lock that is busy.
    if (!folder.problem.empty() || folder.path.empty()) {
        return std::make_unique<Lock>(Files::FileLock());
    }
    return acquire(folder.path);
}

std::unique_ptr<Lock> acquire(const fs::path& folder) {
    if (folder.empty()) {
        return std::make_unique<Lock>(Files::FileLock());
    }
    quotrix::Result<Files::FileLock, Files::LockError> lock = Files::lock(folder / "tandrel.lock");
    if (!lock && lock.error() == Files::LockError::busy) {
        return nullptr;
    }
    if (!lock) {
        return std::make_unique<Lock>(Files::FileLock());
    }
    return std::make_unique<Lock>(std::move(lock).value());
}

fs::path raiseSocketPath(const fs::path& folder) {
    return folder / "tandrel.socket";
}

RaiseListener::RaiseListener(const fs::path& folder, QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)) {
    if (folder.empty()) {
        return;
    }
    const QString path = QString::fromStdString(raiseSocketPath(folder).string());
    // Only the lock holder gets here, so a socket file left over is stale.
    QLocalServer::removeServer(path);
    // Must come before listen, which applies the option when it creates the socket.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->listen(path);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so all of them are taken.
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // A request is one short line; anything longer is not one.
                if (socket->bytesAvailable() > 64) {
                    socket->abort();
                    return;
                }
                // The line can arrive in pieces, such as "rai" and then "se\n"; the bytes stay
                // buffered until the next readyRead.
                if (!socket->canReadLine()) {
                    return;
                }
                if (socket->readLine() == raiseRequest) {
                    emit raiseRequested();
                    socket->write("ok\n");
                    socket->flush();
                }
                // Closes only after pending bytes are written, so the "ok" still goes out.
                socket->disconnectFromServer();
            });
        }
    });
}

bool RaiseListener::isListening() const {
    return server_->isListening();
}

bool askToRaise(const fs::path& folder, int timeoutMs) {
    if (folder.empty()) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(raiseSocketPath(folder).string()));
    // The timeout applies to each wait separately: with 1000 ms, connecting, writing and one read
    // can take about three seconds together, and longer if the answer comes in pieces.
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    socket.write(raiseRequest);
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return false;
    }
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs)) {
            return false;
        }
    }
    return socket.readLine() == "ok\n";
}

} // namespace tandrel::SingleInstance
