// The palette follows the freedesktop settings portal, answered here by a portal of the test's
// own on a private bus.
#include "app/window/DesktopAppearance.h"

#include "tests/support/dbus/PrivateSecretService.h"
#include "tests/support/qt/QtTestSupport.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

namespace tandrel {
namespace {

using TandrelTheme::Scheme;

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settings = QStringLiteral("org.freedesktop.portal.Settings");

// Answers "Read" the way the portal does: the value in a variant in a variant.
class FakePortal : public QDBusVirtualObject {
public:
    // Atomic because the test's thread sets it while the portal's thread reads it to answer a
    // call.
    std::atomic<unsigned> colorScheme{1};
    std::atomic<int> reads{0};

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != settings || message.member() != QStringLiteral("Read") ||
            message.arguments() != QVariantList{QStringLiteral("org.freedesktop.appearance"),
                                                QStringLiteral("color-scheme")}) {
            // False tells Qt D-Bus that this object did not handle the message.
            return false;
        }
        ++reads;
        // QDBusVariant is what puts a variant on the wire; a plain QVariant would be sent as its
        // bare content. Wrapping here and again in the reply gives the two levels.
        const QVariant inner = QVariant::fromValue(QDBusVariant(QVariant(colorScheme.load())));
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(inner))));
        return true;
    }
};

TEST(DesktopAppearance, ThePaletteFollowsThePortalsColourScheme) {
    test::ensureQtApp();
    test::PrivateSecretService& privateBus = test::PrivateSecretService::shared();
    ASSERT_TRUE(privateBus.isRunning()) << privateBus.failure();
    const QString address = QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS"));
    // Connections are looked up by name, so the client and the portal need different names to be
    // separate peers on the bus.
    QDBusConnection client = QDBusConnection::connectToBus(address, QStringLiteral("appearance"));
    ASSERT_TRUE(client.isConnected());
    EXPECT_EQ(DesktopAppearance::read(client, 500), std::nullopt); // no portal on this bus

    // The portal answers from its own thread, as a separate process would.
    QThread portalThread;
    portalThread.start();
    FakePortal portal;
    // Calls are handled in the thread the object lives in. The test's thread blocks on the future
    // below, so a portal living there could not answer. Moving it before registration keeps early
    // calls off this thread too.
    portal.moveToThread(&portalThread);
    QDBusConnection server = QDBusConnection::connectToBus(address, QStringLiteral("portal"));
    ASSERT_TRUE(server.registerVirtualObject(portalPath, &portal));
    // The name is claimed after the object is in place, so a client that sees the service also
    // finds something to answer it.
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    struct Case {
        unsigned colorScheme;
        std::optional<Scheme> read;
    };
    // 0 and the out-of-range 7 both have to read as no preference, not as light or dark.
    for (const Case& c : {Case{.colorScheme = 1, .read = Scheme::dark},
                          Case{.colorScheme = 2, .read = Scheme::light},
                          Case{.colorScheme = 0, .read = std::nullopt},
                          Case{.colorScheme = 7, .read = std::nullopt}}) {
        portal.colorScheme = c.colorScheme;
        EXPECT_EQ(DesktopAppearance::read(client, 5000), c.read) << c.colorScheme;
        // The same answer asked for on a thread of its own, over the session bus.
        EXPECT_EQ(DesktopAppearance::readInBackground(5000).get(), c.read) << c.colorScheme;
    }

    portal.colorScheme = 1;
    {
        DesktopAppearance::Follower follower(client, DesktopAppearance::read(client, 5000));
        // Dark here also makes the later wait meaningful, as it could otherwise succeed before the
        // signal arrived.
        EXPECT_EQ(TandrelTheme::scheme(), Scheme::dark);
        QDBusMessage changed =
            QDBusMessage::createSignal(portalPath, settings, QStringLiteral("SettingChanged"));
        // The signal carries its value in a single variant, unlike the doubly wrapped reply to
        // "Read". A value of 0 reads as no preference, and the follower turns that into the light
        // scheme.
        changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
                << QVariant::fromValue(QDBusVariant(QVariant(0u)));
        ASSERT_TRUE(server.send(changed));
        EXPECT_TRUE(test::waitUntil([] { return TandrelTheme::scheme() == Scheme::light; }));
    }
    server.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    server.unregisterObject(portalPath);
    portalThread.quit();
    // The thread must have finished before the locals are destroyed, because destroying a running
    // QThread aborts the program.
    portalThread.wait();
    // The scheme is shared static state, so it is left at light for whichever test runs next.
    TandrelTheme::setScheme(Scheme::light);
}

} // namespace
} // namespace tandrel
