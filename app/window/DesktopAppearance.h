#pragma once

#include "app/window/TandrelTheme.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <future>
#include <optional>

class QDBusVariant;

// The desktop's light or dark preference, as the freedesktop settings portal states it
// ("org.freedesktop.appearance" "color-scheme": 1 prefers dark, 2 prefers light, 0 states
// none), followed while the app runs.
namespace tandrel::DesktopAppearance {

// The preference the portal on `bus` states, waiting at most `timeoutMs`; no value when no
// portal answers or it states none.
std::optional<TandrelTheme::Scheme> read(const QDBusConnection& bus, int timeoutMs);

// `read` on the session bus, on a thread of its own: connecting to the bus and the portal's
// answer then overlap whatever the caller does meanwhile.
std::future<std::optional<TandrelTheme::Scheme>> readInBackground(int timeoutMs = 250);

// Sets the palette to the preference the portal `stated` now and again whenever the portal
// reports a change; light when the desktop states no preference.
class Follower : public QObject {
    Q_OBJECT

public:
    Follower(QDBusConnection bus, std::optional<TandrelTheme::Scheme> stated,
             QObject* parent = nullptr);

private slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    QDBusConnection bus_;
};

} // namespace tandrel::DesktopAppearance
