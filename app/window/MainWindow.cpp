#include "app/window/MainWindow.h"

#include "app/window/QmlTypes.h"

#include <QQuickWindow>
#include <QTimer>

namespace tandrel {
namespace {

// How long discovery waits for the window's first frame.
constexpr int firstFrameWaitMilliseconds = 1000;

} // namespace

MainWindow::MainWindow(std::unique_ptr<AppCoordinator> coordinator,
                       GuidedSheetModel::APIKeySourceFactory makeAPIKeySource, quotrix::Clock now)
    : coordinator_(std::move(coordinator)),
      root_(*coordinator_, std::move(makeAPIKeySource), std::move(now)) {}

// The scene goes first: it draws the models until its last frame.
MainWindow::~MainWindow() {
    engine_.reset();
}

bool MainWindow::open() {
    registerQmlTypes();
    engine_ = std::make_unique<QQmlApplicationEngine>();
    engine_->setInitialProperties({{QStringLiteral("root"), QVariant::fromValue(&root_)}});
    engine_->load(QUrl(QStringLiteral("qrc:/Tandrel/Views/Main.qml")));
    QQuickWindow* shown = window();
    if (shown == nullptr) {
        return false;
    }
    // Discovery starts once the first frame is on screen, so that neither its processes nor the
    // rows it brings hold that frame up; a window that is not drawn soon starts it all the same.
    QObject::connect(
        shown, &QQuickWindow::frameSwapped, &root_, &RootViewModel::contentShown,
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    QTimer::singleShot(firstFrameWaitMilliseconds, &root_, &RootViewModel::contentShown);
    return true;
}

void MainWindow::bringToFront() {
    QQuickWindow* shown = window();
    if (shown == nullptr) {
        return;
    }
    if (shown->visibility() == QWindow::Minimized || !shown->isVisible()) {
        shown->showNormal();
    }
    shown->raise();
    shown->requestActivate();
}

QQuickWindow* MainWindow::window() const {
    if (!engine_ || engine_->rootObjects().isEmpty()) {
        return nullptr;
    }
    return qobject_cast<QQuickWindow*>(engine_->rootObjects().first());
}

} // namespace tandrel
