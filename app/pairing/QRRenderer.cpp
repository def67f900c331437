#include "app/pairing/QRRenderer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <qrencode.h>
#include <stdexcept>

namespace tandrel {
namespace {

struct QRcodeDeleter {
    void operator()(QRcode* code) const { QRcode_free(code); }
};
using OwnedQRcode = std::unique_ptr<QRcode, QRcodeDeleter>;

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or values above
// U+10FFFF.
bool isValidUTF8(const std::string& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high) {
            return false;
        }
        for (std::size_t k = 2; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// A side × side pixel buffer filled with `fill`, or nothing when it cannot be held.
std::optional<std::vector<std::uint8_t>> makeSquareBuffer(int side, std::uint8_t fill) {
    try {
        const auto count = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
        return std::vector<std::uint8_t>(count, fill);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

// The symbol scaled to rasterSide × rasterSide pixels; pixel centres sample the module below them.
std::optional<QRBitmap> scaleSymbol(const QRcode& symbol, double scale, int rasterSide) {
    const int modules = symbol.width;
    auto pixels = makeSquareBuffer(rasterSide, QRBitmap::white);
    if (!pixels) {
        return std::nullopt;
    }
    std::vector<int> moduleAt(static_cast<std::size_t>(rasterSide));
    for (int p = 0; p < rasterSide; ++p) {
        const auto m = static_cast<int>(std::floor((p + 0.5) / scale));
        moduleAt[static_cast<std::size_t>(p)] = std::min(m, modules - 1);
    }
    const auto stride = static_cast<std::size_t>(rasterSide);
    std::uint8_t* rows = pixels->data();
    for (int y = 0; y < rasterSide; ++y) {
        std::uint8_t* row = rows + static_cast<std::size_t>(y) * stride;
        const int moduleRow = moduleAt[static_cast<std::size_t>(y)];
        if (y > 0 && moduleRow == moduleAt[static_cast<std::size_t>(y) - 1]) {
            std::memcpy(row, row - stride, stride);
            continue;
        }
        // libqrencode: bit 0 of each module byte is set for a dark module.
        const unsigned char* source =
            symbol.data + static_cast<std::size_t>(moduleRow) * static_cast<std::size_t>(modules);
        for (int x = 0; x < rasterSide; ++x) {
            const bool dark = (source[moduleAt[static_cast<std::size_t>(x)]] & 1U) != 0;
            row[x] = dark ? QRBitmap::black : QRBitmap::white;
        }
    }
    return QRBitmap(rasterSide, rasterSide, std::move(*pixels));
}

} // namespace

QRRenderResult QRRenderer::renderQRCode(const std::string& text, int pixelSize) {
    if (!isValidUTF8(text) || text.size() > static_cast<std::size_t>(INT_MAX)) {
        return QRRenderError::encodingFailed;
    }
    // Whole text in 8-bit mode at exactly level M; version 0 lets the encoder pick the smallest
    // version, and libqrencode never raises the requested level.
    const OwnedQRcode symbol(QRcode_encodeData(static_cast<int>(text.size()),
                                               reinterpret_cast<const unsigned char*>(text.data()),
                                               0, QR_ECLEVEL_M));
    if (!symbol || symbol->width <= 0) {
        return QRRenderError::encodingFailed;
    }
    const int modules = symbol->width;
    const double scale = static_cast<double>(pixelSize) / (modules + 2 * quietZoneModules);
    // Below one pixel per module, nearest-neighbour sampling would drop modules: an unreadable code.
    if (!(scale >= 1.0)) {
        return QRRenderError::rasterizationFailed;
    }
    // The scaled symbol's whole extent, rounded outward; the epsilon keeps exact products exact.
    const double extent = std::ceil(modules * scale - 1e-9);
    if (extent > INT_MAX) {
        return QRRenderError::rasterizationFailed;
    }
    const auto raster = scaleSymbol(*symbol, scale, static_cast<int>(extent));
    if (!raster) {
        return QRRenderError::rasterizationFailed;
    }
    return addQuietZone(*raster, scale);
}

QRRenderResult QRRenderer::addQuietZone(const QRBitmap& raster, double scale) {
    if (raster.isEmpty() || raster.width() != raster.height() || !std::isfinite(scale) ||
        scale <= 0) {
        return QRRenderError::rasterizationFailed;
    }
    const double margin = std::round(quietZoneModules * scale);
    const double side = raster.width() + 2 * margin;
    if (side > INT_MAX) {
        return QRRenderError::rasterizationFailed;
    }
    const int sidePixels = static_cast<int>(side);
    const int marginPixels = static_cast<int>(margin);
    auto canvas = makeSquareBuffer(sidePixels, QRBitmap::white);
    if (!canvas) {
        return QRRenderError::rasterizationFailed;
    }
    const auto canvasStride = static_cast<std::size_t>(sidePixels);
    const std::size_t rasterStride = raster.stride();
    for (int y = 0; y < raster.height(); ++y) {
        std::memcpy(canvas->data() + static_cast<std::size_t>(y + marginPixels) * canvasStride +
                        static_cast<std::size_t>(marginPixels),
                    raster.data() + static_cast<std::size_t>(y) * rasterStride, rasterStride);
    }
    return QRBitmap(sidePixels, sidePixels, std::move(*canvas));
}

} // namespace tandrel
