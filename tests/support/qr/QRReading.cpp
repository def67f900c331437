/*
 * Runs the zxing reader over a grey image and accepts the outcome only if it is a single valid QR
 * code. The bitmap overload just unpacks its buffer and size for the pointer overload, which does
 * the checking and decoding.
 */
#include "tests/support/qr/QRReading.h"

#include <ZXing/ReadBarcode.h>
// zxing-cpp 2 renamed its version header and deprecated the old name.
#if __has_include(<ZXing/Version.h>)
#include <ZXing/Version.h>
#else
#include <ZXing/ZXVersion.h>
#endif

namespace tandrel::test {

std::optional<DecodedQR> decodeQR(const std::uint8_t* grey, int width, int height, int stride) {
    if (grey == nullptr || width <= 0 || height <= 0)
        return std::nullopt;
    // The view borrows the pixels, so `grey` must stay alive and unchanged until ReadBarcodes
    // returns.
    const ZXing::ImageView view(grey, width, height, ZXing::ImageFormat::Lum, stride);
    // zxing-cpp 2.2 renamed DecodeHints to ReaderOptions and deprecated the old name.
#if ZXING_VERSION_MAJOR > 2 || (ZXING_VERSION_MAJOR == 2 && ZXING_VERSION_MINOR >= 2)
    ZXing::ReaderOptions hints;
#else
    ZXing::DecodeHints hints;
#endif
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const auto results = ZXing::ReadBarcodes(view, hints);
    // Two codes in one image give size 2 and so nothing, rather than an arbitrary pick.
    if (results.size() != 1 || !results.front().isValid())
        return std::nullopt;
    const auto& result = results.front();
    const auto& bytes = result.bytes();
    return DecodedQR{std::string(bytes.begin(), bytes.end()), result.text(), result.ecLevel()};
}

std::optional<DecodedQR> decodeQR(const QRBitmap& image) {
    return decodeQR(image.data(), image.width(), image.height(), static_cast<int>(image.stride()));
}

} // namespace tandrel::test
