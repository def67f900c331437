#include "app/flow/UIThread.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tandrel::UIThread {

void post(std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

} // namespace tandrel::UIThread
