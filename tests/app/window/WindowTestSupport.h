#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <optional>
#include <string>

class QQuickItem;

// Helpers of the window tests: screenshots kept as test artifacts, finding and driving items,
// and reading the codes drawn. The QML types of the screens are registered before any test.
namespace tandrel::test {

// Saves a screenshot under <build>/test-artifacts/window/<name>.png and returns the path.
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
