/*
 * Asks the desktop's settings portal over D-Bus for its colour scheme and applies the answer to
 * `TandrelTheme`. `read` makes one blocking call, which `readInBackground` moves to another
 * thread; `Follower` takes such an answer as its starting value and then listens for the portal's
 * change signal. Replies and signals are both decoded by `schemeOf`, and where it gives no value
 * `Follower` falls back to light.
 */
#include "app/window/DesktopAppearance.h"

#include <QDBusMessage>
#include <QDBusVariant>

namespace tandrel::DesktopAppearance {
namespace {

const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString interface = QStringLiteral("org.freedesktop.portal.Settings");
const QString group = QStringLiteral("org.freedesktop.appearance");
const QString key = QStringLiteral("color-scheme");

// The portal's "Read" wraps the value in a second variant; "SettingChanged" does not.
std::optional<TandrelTheme::Scheme> schemeOf(QVariant value) {
    // Unwraps two layers at most, so a reply holding a variant in a variant with 1u inside ends as
    // dark, and a signal's single layer takes one pass.
    for (int depth = 0; depth < 2 && value.metaType() == QMetaType::fromType<QDBusVariant>();
         ++depth) {
        value = qvariant_cast<QDBusVariant>(value).variant();
    }
    // Checked before `toUInt`, which would also convert other types, such as a numeric string.
    if (value.metaType() != QMetaType::fromType<uint>()) {
        return std::nullopt;
    }
    switch (value.toUInt()) {
    case 1:
        return TandrelTheme::Scheme::dark;
    case 2:
        return TandrelTheme::Scheme::light;
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<TandrelTheme::Scheme> read(const QDBusConnection& bus, int timeoutMs) {
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Read"));
    call << group << key;
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    // A timeout or a missing portal arrives as an error message, so it ends here as no value.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        return std::nullopt;
    }
    return schemeOf(reply.arguments().front());
}

std::future<std::optional<TandrelTheme::Scheme>> readInBackground(int timeoutMs) {
    // `std::launch::async` rules out a deferred call that would run only when the result is
    // fetched. Destroying the returned future waits for the thread to finish.
    return std::async(std::launch::async,
                      [timeoutMs] { return read(QDBusConnection::sessionBus(), timeoutMs); });
}

Follower::Follower(QDBusConnection bus, std::optional<TandrelTheme::Scheme> stated, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    TandrelTheme::setScheme(stated.value_or(TandrelTheme::Scheme::light));
    if (bus_.isConnected()) {
        // The slot is looked up by this signature text at run time, so a change to
        // `settingChanged` has to be repeated here; the compiler does not notice a mismatch.
        bus_.connect(service, path, interface, QStringLiteral("SettingChanged"), this,
                     SLOT(settingChanged(QString, QString, QDBusVariant)));
    }
}

void Follower::settingChanged(const QString& changedGroup, const QString& changedKey,
                              const QDBusVariant& value) {
    if (changedGroup == group && changedKey == key) {
        TandrelTheme::setScheme(
            schemeOf(QVariant::fromValue(value)).value_or(TandrelTheme::Scheme::light));
    }
}

} // namespace tandrel::DesktopAppearance
