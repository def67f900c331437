#pragma once

#include <QObject>
#include <QString>

// Qt Quick 6.4 tells assistive technologies that every item is enabled, so a screen reader
// offers "Previous" on the first code, or a row that cannot be paired, as something to press.
// Below Qt 6.8, installing this accessibility factory makes the items of the views report their
// effective enabled state (their own and their ancestors') and announce when it changes; from
// 6.8 on Qt does so itself and this does nothing. Call it once the application object exists,
// before the first view is loaded.
namespace tandrel {

void installAccessibleItems();

// Tells assistive technologies of a change away from the focus (the status line, the countdown)
// as a polite announcement, known to QML as the singleton `Accessibility`. Qt 6.8 has the event
// for it; before 6.8 the item's changed name is all a screen reader gets, and this does nothing.
class Announcer final : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void announce(QObject* item, const QString& message) const;
};

} // namespace tandrel
