#include "app/window/TandrelApp.h"

#include "app/flow/ProcessScope.h"
#include "app/flow/Startup.h"
#include "app/window/DesktopAppearance.h"
#include "app/window/MainWindow.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QQuickWindow>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <system_error>

namespace tandrel::TandrelApp {
namespace fs = std::filesystem;

namespace {

// What a second start knows when no window answered: only that another Tandrel holds the lock.
constexpr const char* secondStartText =
    "tandrel: Tandrel is already running for this user, and no window of it answered. If a "
    "pairing runs in a terminal, let it finish first.\n";

// A second start: the running window comes to the front and this process ends. The lock holder
// may still be starting, so the request is retried for a few seconds.
int raiseRunningInstance() {
    const fs::path runtime = SingleInstance::runtimeFolder().path;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 3000) {
        if (SingleInstance::askToRaise(runtime, 1000)) {
            return 0;
        }
        QThread::msleep(100);
    }
    std::fputs(secondStartText, stderr);
    return 1;
}

void setWindowIcon() {
    // Read as PNG without detection, which would load every image plugin to ask it first.
    QImageReader icon(QStringLiteral(":/data/com.quotrix.Tandrel.png"), "png");
    icon.setAutoDetectImageFormat(false);
    QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon.read())));
}

} // namespace

bool hasDisplay(const std::function<const char*(const char*)>& variable) {
    const auto set = [&](const char* name) {
        const char* value = variable(name);
        return value != nullptr && *value != '\0';
    };
    if (set("QT_QPA_PLATFORM")) {
        return true;
    }
    std::error_code error;
    if (set("WAYLAND_DISPLAY")) {
        const fs::path socket(variable("WAYLAND_DISPLAY"));
        if (socket.is_absolute()
                ? fs::exists(socket, error)
                : set("XDG_RUNTIME_DIR") &&
                      fs::exists(fs::path(variable("XDG_RUNTIME_DIR")) / socket, error)) {
            return true;
        }
    }
    if (!set("DISPLAY")) {
        return false;
    }
    // ":N" or ":N.S" is a local server whose socket can be looked at; any other form is a
    // remote server (as over SSH) that only connecting would tell about.
    const std::string display = variable("DISPLAY");
    if (display.front() != ':') {
        return true;
    }
    const std::string number = display.substr(1, display.find('.') - 1);
    return fs::exists("/tmp/.X11-unix/X" + number, error);
}

int run(int argc, char** argv) {
    if (!hasDisplay([](const char* name) { return std::getenv(name); })) {
        std::fputs("tandrel: there is no display to open the window on. In a terminal, use "
                   "\"tandrel list\" and \"tandrel pair ID\".\n",
                   stderr);
        return 1;
    }
    QGuiApplication app(argc, argv);
    const std::unique_ptr<ProcessScope> scope =
        ProcessScope::enter({.singleInstance = true, .catchSignals = true});
    if (!scope) {
        return raiseRunningInstance();
    }
    QGuiApplication::setApplicationName(QStringLiteral("tandrel"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Quotrix Tandrel"));
    QGuiApplication::setOrganizationName(QStringLiteral("Quotrix"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.quotrix.Tandrel"));
    // Asked for while the window loads, and set before its first frame is drawn.
    std::future<std::optional<TandrelTheme::Scheme>> stated = DesktopAppearance::readInBackground();
    Startup::StartUp shared = Startup::startUp(
        Startup::resourceRoot(QCoreApplication::applicationDirPath().toStdString()));
    MainWindow window(std::move(shared.coordinator), std::move(shared.makeAPIKeySource),
                      std::move(shared.now));
    if (!window.open()) {
        return 1;
    }
    DesktopAppearance::Follower appearance(QDBusConnection::sessionBus(), stated.get());
    // The icon follows the first frame, which need not wait for it to be decoded and sent.
    QObject::connect(
        window.window(), &QQuickWindow::frameSwapped, &app, setWindowIcon,
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    // SIGTERM and SIGHUP (a logout) and SIGINT close the window as its close button does, so
    // that a running attempt is cancelled and puts the original session back before the end.
    scope->watchEndSignals();
    QObject::connect(scope.get(), &ProcessScope::endRequested, &app, [&window] {
        if (QQuickWindow* shown = window.window()) {
            shown->close();
        } else {
            QGuiApplication::quit();
        }
    });
    scope->listenForRaise();
    QObject::connect(scope.get(), &ProcessScope::raiseRequested, &app,
                     [&window] { window.bringToFront(); });
    return QGuiApplication::exec();
}

} // namespace tandrel::TandrelApp
