#include "tests/app/shell/ShellTestSupport.h"

#include "app/shell/QmlTypes.h"
#include "tests/support/qr/QRReading.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QThread>

namespace tandrel::test {

void ensureQtApp() {
    if (QCoreApplication::instance() != nullptr) {
        return;
    }
    static int argc = 1;
    static char name[] = "shell_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
    registerQmlTypes();
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

void pumpEvents(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

std::string saveArtifact(const QImage& image, const QString& name) {
    const QString folder = QStringLiteral(TANDREL_BINARY_DIR "/test-artifacts/shell");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    image.save(path);
    return path.toStdString();
}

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
        QTest::keyClick(item->window(), c.toLatin1());
    }
    pumpEvents(std::chrono::milliseconds(20));
}

std::optional<std::string> decodeQR(const QImage& image) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    const std::optional<DecodedQR> decoded = decodeQR(grey.constBits(), grey.width(), grey.height(),
                                                      static_cast<int>(grey.bytesPerLine()));
    if (!decoded)
        return std::nullopt;
    return decoded->bytes;
}

} // namespace tandrel::test
