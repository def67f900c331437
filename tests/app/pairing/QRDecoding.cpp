/*
 * Turns a bitmap back into what a QR reader finds in it and measures how far its dark pixels
 * reach, so that a rendered image can be compared with what went in.
 */
#include "QRDecoding.h"

#include <ZXing/ReadBarcode.h>
#include <algorithm>

namespace tandrel::test {

std::optional<DecodedQR> decodeQR(const QRBitmap& image) {
    if (image.isEmpty()) {
        return std::nullopt;
    }
    const ZXing::ImageView view(image.data(), image.width(), image.height(),
                                ZXing::ImageFormat::Lum, static_cast<int>(image.stride()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const auto results = ZXing::ReadBarcodes(view, hints);
    // Several codes are refused just like none, so the front result read below is the only one
    // there was.
    if (results.size() != 1 || !results.front().isValid()) {
        return std::nullopt;
    }
    const auto& result = results.front();
    const auto& bytes = result.bytes();
    return DecodedQR{std::string(bytes.begin(), bytes.end()), result.text(), result.ecLevel()};
}

std::optional<DarkBounds> darkBounds(const QRBitmap& image) {
    std::optional<DarkBounds> bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) >= 128) {
                continue;
            }
            // The first dark pixel seeds all four edges; starting from the struct's zeros would
            // hold left and top at 0.
            if (!bounds) {
                bounds = DarkBounds{x, y, x, y};
            }
            bounds->left = std::min(bounds->left, x);
            bounds->top = std::min(bounds->top, y);
            bounds->right = std::max(bounds->right, x);
            bounds->bottom = std::max(bounds->bottom, y);
        }
    }
    return bounds;
}

} // namespace tandrel::test
