#include "tests/app/shell/ShellTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QThread>
#define ZX_USE_UTF8 1
#include "app/host/PairingDiagnostics.h"
#include "app/shell/QmlTypes.h"

#include <ZXing/ReadBarcode.h>
#include <mutex>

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

struct LogCapture::State {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
    previous_ = PairingDiagnostics::replaceSink([state = state_](const std::string& line) {
        std::lock_guard lock(state->mutex);
        state->lines.push_back(line);
    });
}

LogCapture::~LogCapture() {
    PairingDiagnostics::replaceSink(std::move(previous_));
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines;
}

std::vector<std::string> LogCapture::withCode(const std::string& code) const {
    std::vector<std::string> found;
    for (const std::string& line : lines()) {
        if (line.find("] [" + code + "] ") != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

std::optional<std::string> decodeQR(const QImage& image) {
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                          static_cast<int>(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid()) {
        return std::nullopt;
    }
    const ZXing::ByteArray& bytes = result.bytes();
    return std::string(bytes.begin(), bytes.end());
}

} // namespace tandrel::test
