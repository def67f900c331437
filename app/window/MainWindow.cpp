#include "app/window/MainWindow.h"

#include "app/window/QmlTypes.h"

#include <QQuickWindow>

namespace tandrel {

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
    return window() != nullptr;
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
