#pragma once

#include <QImage>
#include <QQuickPaintedItem>

// Draws a rendered QR bitmap at the item's size on white, without interpolation, so that
// modules keep sharp edges at every scale.
namespace tandrel {

class QRCodeImage : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)

public:
    explicit QRCodeImage(QQuickItem* parent = nullptr);

    QImage image() const { return image_; }
    void setImage(const QImage& image);
    void paint(QPainter* painter) override;

signals:
    void imageChanged();

private:
    QImage image_;
};

} // namespace tandrel
