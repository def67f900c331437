/*
 * Owns the coordinator, the root model that refers to it and the QML engine that draws that model.
 * open() must run before window() can return anything, because the engine does not exist until
 * then.
 */
#include "app/shell/MainWindow.h"

#include "app/shell/QmlTypes.h"

#include <QQuickWindow>
#include <chrono>

namespace tandrel {

MainWindow::MainWindow(std::vector<std::shared_ptr<CredentialSource>> sources,
                       const std::vector<quotrix::ProviderProfile>& apiKeyProfiles,
                       GuidedSheetModel::APIKeySourceFactory makeAPIKeySource,
                       AppCoordinator::SessionBuilder makeSession)
    : coordinator_(std::move(sources), apiKeyProfiles, std::move(makeSession)),
      root_(coordinator_, std::move(makeAPIKeySource),
            [] { return std::chrono::system_clock::now(); }) {}

// The scene goes first: it draws the models until its last frame.
MainWindow::~MainWindow() {
    engine_.reset();
}

// Types are registered before the load so that QML importing the Tandrel module can resolve them.
// A failed load leaves no root object, which turns into false here.
bool MainWindow::open() {
    registerQmlTypes();
    engine_ = std::make_unique<QQmlApplicationEngine>();
    engine_->setInitialProperties({{QStringLiteral("root"), QVariant::fromValue(&root_)}});
    engine_->load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    return window() != nullptr;
}

QQuickWindow* MainWindow::window() const {
    if (!engine_ || engine_->rootObjects().isEmpty()) {
        return nullptr;
    }
    return qobject_cast<QQuickWindow*>(engine_->rootObjects().first());
}

} // namespace tandrel
