/*
 * Keeps one instance per user with an flock on a file in the runtime folder, and lets a later
 * start reach the running window through a local socket beside it. The expected order is
 * runtimeFolder(), then acquire(); the holder builds a RaiseListener, while a start that got null
 * calls askToRaise(). The exchange is one line each way: "raise" is answered by "ok".
 */
#include "app/shell/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandrel::SingleInstance {
namespace fs = std::filesystem;

namespace {

constexpr char raiseRequest[] = "raise\n";

} // namespace

fs::path runtimeFolder() {
    std::error_code error;
    // An unset, empty or relative value, or one that names no folder, falls through to the /tmp
    // folder.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && *runtime == '/' && fs::is_directory(runtime, error)) {
        return runtime;
    }
    const fs::path folder = "/tmp/tandrel-" + std::to_string(::getuid());
    ::mkdir(folder.c_str(), 0700);
    // The mkdir result is ignored because the folder may exist from an earlier run; these checks
    // decide instead. lstat does not follow a symbolic link, so a link fails the folder test. Mode
    // 0755 fails too, since 0755 & 0077 is 0055.
    struct stat info{};
    // Someone else's folder, or one others may write to, is not ours to trust.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid() || (info.st_mode & 0077) != 0) {
        return {};
    }
    return folder;
}

Lock::~Lock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::unique_ptr<Lock> acquire(const fs::path& folder) {
    if (folder.empty()) {
        return std::make_unique<Lock>(-1);
    }
    const fs::path path = folder / "tandrel.lock";
    // O_CLOEXEC keeps programs started later from inheriting the descriptor, which would hold the
    // lock after this process ends.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return std::make_unique<Lock>(-1);
    }
    // LOCK_NB makes a held lock fail at once instead of blocking the start. Null is returned only
    // here, so it differs from the Lock(-1) that guards nothing.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<Lock>(fd);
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
    // The access option has to be set before listen(), which creates the socket file.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->listen(path);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // A request is one short line; anything longer is not one.
                if (socket->bytesAvailable() > 64) {
                    socket->abort();
                    return;
                }
                // Part of a line may arrive first; the bytes stay buffered until the next
                // readyRead.
                if (!socket->canReadLine()) {
                    return;
                }
                if (socket->readLine() == raiseRequest) {
                    emit raiseRequested();
                    socket->write("ok\n");
                    socket->flush();
                }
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
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    socket.write(raiseRequest);
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return false;
    }
    // The timeout applies to each wait separately, so the whole call can take longer than
    // `timeoutMs`.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs)) {
            return false;
        }
    }
    return socket.readLine() == "ok\n";
}

} // namespace tandrel::SingleInstance
