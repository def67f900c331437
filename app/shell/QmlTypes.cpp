/*
 * Makes the C++ types available to QML as module Tandrel 1.0: two singletons, one type that QML
 * may create, and the screen models, which it may only receive. It has to run before an engine
 * loads QML that imports the module.
 */
#include "app/shell/QmlTypes.h"

#include "app/shell/AccessibleItems.h"
#include "app/shell/GuidedSheetModel.h"
#include "app/shell/PairingViewModel.h"
#include "app/shell/ProviderListModel.h"
#include "app/shell/QRCodeImage.h"
#include "app/shell/RootViewModel.h"
#include "app/shell/TandrelTheme.h"

#include <QQmlEngine>

namespace tandrel {

void registerQmlTypes() {
    // A repeated call does nothing, so each start path can call this without knowing about the
    // others. The flag has no lock, so calls belong on one thread.
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    installAccessibleItems();
    qmlRegisterSingletonType<ThemeObject>("Tandrel", 1, 0, "Theme",
                                          [](QQmlEngine*, QJSEngine*) -> QObject* {
                                              return new ThemeObject; // owned by the engine
                                          });
    qmlRegisterSingletonType<Announcer>("Tandrel", 1, 0, "Accessibility",
                                        [](QQmlEngine*, QJSEngine*) -> QObject* {
                                            return new Announcer; // owned by the engine
                                        });
    qmlRegisterType<QRCodeImage>("Tandrel", 1, 0, "QRCodeImage");
    const QString why = QStringLiteral("screen models come from the application");
    // Registration lets QML name these model types; an attempt to create one there fails with the
    // text in `why`.
    qmlRegisterUncreatableType<RootViewModel>("Tandrel", 1, 0, "RootViewModel", why);
    qmlRegisterUncreatableType<ProviderListModel>("Tandrel", 1, 0, "ProviderListModel", why);
    qmlRegisterUncreatableType<GuidedSheetModel>("Tandrel", 1, 0, "GuidedSheetModel", why);
    qmlRegisterUncreatableType<PairingViewModel>("Tandrel", 1, 0, "PairingViewModel", why);
}

} // namespace tandrel
