/*
 * Lets window tests look up items by object name, send them mouse and key events, and save or
 * decode what was drawn. Lookups walk the visual tree, and input goes to the window that holds the
 * item, so an item must already be in a window before it is clicked or typed into. Both input
 * helpers pump events afterwards, so that the effects can show before the test goes on.
 */
#include "tests/app/window/WindowTestSupport.h"

#include "app/window/QmlTypes.h"
#include "tests/support/qr/QRReading.h"
#include "tests/support/qt/QtTestSupport.h"

#include <QDir>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

namespace tandrel::test {
namespace {

// The screens' C++ types are known to QML before any test loads a view.
class QmlTypesEnvironment : public testing::Environment {
public:
    void SetUp() override { registerQmlTypes(); }
};

// The initialiser does the work: it registers the environment before main() runs the tests.
// Googletest owns the object and deletes it, so it must not be deleted here.
[[maybe_unused]] testing::Environment* const qmlTypes =
    testing::AddGlobalTestEnvironment(new QmlTypesEnvironment);

} // namespace

std::string saveArtifact(const QImage& image, const QString& name) {
    const QString folder = QStringLiteral(TANDREL_BINARY_DIR "/test-artifacts/window");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    image.save(path);
    return path.toStdString();
}

// Depth first, with a parent ahead of its children, so findByName() returns the outermost match on
// a branch. A null root gives an empty list.
QList<QQuickItem*> findAllByName(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> found;
    if (root == nullptr) {
        return found;
    }
    if (root->objectName() == name) {
        found.append(root);
    }
    for (QQuickItem* child : root->childItems()) {
        found.append(findAllByName(child, name));
    }
    return found;
}

QQuickItem* findByName(QQuickItem* root, const QString& name) {
    const QList<QQuickItem*> found = findAllByName(root, name);
    return found.isEmpty() ? nullptr : found.first();
}

void click(QQuickItem* item) {
    const QPointF point = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, point.toPoint());
    pumpEvents(std::chrono::milliseconds(20));
}

void type(QQuickItem* item, const QString& text) {
    for (const QChar c : text) {
        // toLatin1() gives 0 for a character outside Latin-1, so `text` has to stay within that
        // set.
        QTest::keyClick(item->window(), c.toLatin1());
    }
    pumpEvents(std::chrono::milliseconds(20));
}

std::optional<std::string> decodeQR(const QImage& image) {
    // One byte per pixel, but QImage pads rows to four bytes: a width of 101 takes 104 per line,
    // so the stride is passed separately.
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    const std::optional<DecodedQR> decoded = decodeQR(grey.constBits(), grey.width(), grey.height(),
                                                      static_cast<int>(grey.bytesPerLine()));
    if (!decoded)
        return std::nullopt;
    return decoded->bytes;
}

} // namespace tandrel::test
