#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QQuickItem;

// Helpers of the shell tests: the Qt application object, waiting on the event loop, and
// screenshots kept as test artifacts.
namespace tandrel::test {

// Creates the process's QGuiApplication on first use (offscreen platform from the test's
// environment).
void ensureQtApp();

// Runs the event loop until `done` holds or `timeout` passes; returns the last value of `done`.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Runs the event loop for a while.
void pumpEvents(std::chrono::milliseconds duration);

// Saves a screenshot under <build>/test-artifacts/shell/<name>.png and returns the path.
std::string saveArtifact(const QImage& image, const QString& name);

// The first item at or below `root` in the visual tree with this objectName.
QQuickItem* findByName(QQuickItem* root, const QString& name);
// Every item at or below `root` in the visual tree with this objectName.
QList<QQuickItem*> findAllByName(QQuickItem* root, const QString& name);

// Clicks the middle of `item` with the left mouse button.
void click(QQuickItem* item);
// Types `text` into whatever has the keyboard focus of the item's window.
void type(QQuickItem* item, const QString& text);

// The content of the one QR code in `image`, byte for byte; no value when none or more than
// one can be read.
std::optional<std::string> decodeQR(const QImage& image);

} // namespace tandrel::test
