/*
 * Registers the C++ types that the QML scene uses under the module "Tandrel" 1.0 and installs the
 * accessibility factory. `MainWindow::open` calls it before it creates the engine, since the
 * scene's import needs these names when it loads.
 */
#include "app/window/QmlTypes.h"

#include "app/flow/GuidedSheetModel.h"
#include "app/flow/PairingViewModel.h"
#include "app/flow/ProviderListModel.h"
#include "app/flow/RootViewModel.h"
#include "app/window/AccessibleItems.h"
#include "app/window/QRCodeImage.h"
#include "app/window/TandrelTheme.h"

#include <QQmlEngine>

namespace tandrel {

void registerQmlTypes() {
    // Later calls return at once; the plain flag relies on calls coming from one thread.
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    installAccessibleItems();
    // The callback runs when an engine first needs the singleton, so each engine gets its own
    // object.
    qmlRegisterSingletonType<ThemeObject>("Tandrel", 1, 0, "Theme",
                                          [](QQmlEngine*, QJSEngine*) -> QObject* {
                                              return new ThemeObject; // owned by the engine
                                          });
    qmlRegisterSingletonType<Announcer>("Tandrel", 1, 0, "Accessibility",
                                        [](QQmlEngine*, QJSEngine*) -> QObject* {
                                            return new Announcer; // owned by the engine
                                        });
    qmlRegisterType<QRCodeImage>("Tandrel", 1, 0, "QRCodeImage");
    // QML reports this text when a scene tries to create one of the types below; the scene gets
    // its models through the `root` property.
    const QString why = QStringLiteral("screen models come from the application");
    qmlRegisterUncreatableType<RootViewModel>("Tandrel", 1, 0, "RootViewModel", why);
    qmlRegisterUncreatableType<ProviderListModel>("Tandrel", 1, 0, "ProviderListModel", why);
    qmlRegisterUncreatableType<GuidedSheetModel>("Tandrel", 1, 0, "GuidedSheetModel", why);
    qmlRegisterUncreatableType<PairingViewModel>("Tandrel", 1, 0, "PairingViewModel", why);
}

} // namespace tandrel
