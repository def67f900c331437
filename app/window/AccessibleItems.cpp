#include "app/window/AccessibleItems.h"

#include <QAccessible>
#include <QObject>
#include <QString>
#include <QtGlobal>

#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
#include <QQuickItem>
#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickitem_p.h>
#endif

namespace tandrel {

#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
namespace {

// Qt Quick's own interface for an item, with the disabled state it leaves out.
class EnabledAwareItem final : public QAccessibleQuickItem {
public:
    explicit EnabledAwareItem(QQuickItem* item) : QAccessibleQuickItem(item) {
        // `enabled` changes on the item itself when an ancestor changes, so this covers a list
        // disabled behind a sheet as well as a button of its own.
        QObject::connect(item, &QQuickItem::enabledChanged, item, [item] {
            QAccessible::State changed;
            changed.disabled = true;
            QAccessibleStateChangeEvent event(item, changed);
            QAccessible::updateAccessibility(&event);
        });
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleQuickItem::state();
        if (!item()->isEnabled()) {
            state.disabled = true;
        }
        return state;
    }
};

// Factories installed later are asked first, class by class from the most derived, so this one
// answers for QQuickItem before Qt Quick's and under the same condition: the item has the
// Accessible attached properties. Windows and everything else stay with Qt.
QAccessibleInterface* accessibleItem(const QString& className, QObject* object) {
    if (className != QLatin1String("QQuickItem")) {
        return nullptr;
    }
    auto* item = qobject_cast<QQuickItem*>(object);
    if (item == nullptr || !QQuickItemPrivate::get(item)->isAccessible) {
        return nullptr;
    }
    return new EnabledAwareItem(item); // owned by Qt's accessibility cache
}

} // namespace

void installAccessibleItems() {
    static const bool installed = [] {
        QAccessible::installFactory(&accessibleItem);
        return true;
    }();
    (void)installed;
}

void Announcer::announce(QObject*, const QString&) const {}

#else

void installAccessibleItems() {}

void Announcer::announce(QObject* item, const QString& message) const {
    if (item == nullptr || message.isEmpty()) {
        return;
    }
    QAccessibleAnnouncementEvent event(item, message);
    event.setPoliteness(QAccessible::AnnouncementPoliteness::Polite);
    QAccessible::updateAccessibility(&event);
}

#endif

} // namespace tandrel
