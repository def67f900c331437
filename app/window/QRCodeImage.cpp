/*
 * Paints a bitmap stretched over the item's rectangle; setting another image stores it, signals
 * the change and schedules the repaint.
 */
#include "app/window/QRCodeImage.h"

#include <QPainter>

namespace tandrel {

QRCodeImage::QRCodeImage(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(false);
    setMipmap(false);
    setFillColor(Qt::white);
}

void QRCodeImage::setImage(const QImage& image) {
    // Equal cache keys mean the same image contents, so assigning the same image again costs no
    // repaint.
    if (image.cacheKey() == image_.cacheKey()) {
        return;
    }
    image_ = image;
    emit imageChanged();
    update();
}

void QRCodeImage::paint(QPainter* painter) {
    if (image_.isNull()) {
        return;
    }
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->drawImage(QRectF(0, 0, width(), height()), image_);
}

} // namespace tandrel
