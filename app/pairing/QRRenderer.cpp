#include "app/pairing/QRRenderer.h"

#include "kit/PairingChunk.h"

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

// A white square canvas with room for a square raster and a margin of 4 × scale (rounded,
// halves away from zero) on each of its sides.
struct Canvas {
    std::vector<std::uint8_t> pixels;
    int side = 0;
    int margin = 0;

    std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * stride(); }
    std::size_t stride() const { return static_cast<std::size_t>(side); }
};

// Nothing for a scale that is not finite and positive, or a canvas too large to hold.
std::optional<Canvas> makeCanvas(int rasterSide, double scale) {
    if (rasterSide <= 0 || !std::isfinite(scale) || scale <= 0) {
        return std::nullopt;
    }
    const double margin = std::round(QRRenderer::quietZoneModules * scale);
    const double side = rasterSide + 2 * margin;
    if (side > INT_MAX) {
        return std::nullopt;
    }
    Canvas canvas;
    canvas.side = static_cast<int>(side);
    canvas.margin = static_cast<int>(margin);
    try {
        canvas.pixels.assign(canvas.stride() * canvas.stride(), QRBitmap::white);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
    return canvas;
}

// Draws the symbol scaled to rasterSide pixels inside the canvas's margin; each pixel centre
// samples the module below it (nearest neighbour).
void drawSymbol(const QRcode& symbol, double scale, int rasterSide, Canvas& canvas) {
    const int modules = symbol.width;
    std::vector<int> moduleAt(static_cast<std::size_t>(rasterSide));
    for (int p = 0; p < rasterSide; ++p) {
        const auto m = static_cast<int>(std::floor((p + 0.5) / scale));
        moduleAt[static_cast<std::size_t>(p)] = std::min(m, modules - 1);
    }
    const auto width = static_cast<std::size_t>(rasterSide);
    for (int y = 0; y < rasterSide; ++y) {
        std::uint8_t* row = canvas.row(canvas.margin + y) + canvas.margin;
        const int moduleRow = moduleAt[static_cast<std::size_t>(y)];
        if (y > 0 && moduleRow == moduleAt[static_cast<std::size_t>(y) - 1]) {
            std::memcpy(row, row - canvas.stride(), width);
            continue;
        }
        // libqrencode: bit 0 of each module byte is set for a dark module.
        const unsigned char* source =
            symbol.data + static_cast<std::size_t>(moduleRow) * static_cast<std::size_t>(modules);
        for (std::size_t x = 0; x < width; ++x) {
            const bool dark = (source[moduleAt[x]] & 1U) != 0;
            row[x] = dark ? QRBitmap::black : QRBitmap::white;
        }
    }
}

// What one code of a session carries.
struct CodeContent {
    std::int64_t id;
    std::int64_t total;
    std::string text;
};

// One bare code for a text that fits a single slice, else one framed chunk per code.
std::vector<CodeContent> codeContents(const std::string& text) {
    const auto chunks =
        quotrix::splitIntoChunks(text, quotrix::newChunkSessionID(), quotrix::maxSliceBytes);
    if (chunks.size() == 1) {
        return {CodeContent{1, 1, text}};
    }
    std::vector<CodeContent> contents;
    contents.reserve(chunks.size());
    for (const auto& chunk : chunks) {
        contents.push_back(CodeContent{chunk.index, chunk.total, quotrix::framedText(chunk)});
    }
    return contents;
}

} // namespace

PairingSessionResult QRRenderer::makePairingSession(const quotrix::PairingPayload& payload,
                                                    int pixelSize, quotrix::Seconds lifetime) {
    auto encoded = quotrix::encodePairingPayload(payload);
    if (!encoded) {
        if (encoded.error() == quotrix::PayloadEncodingError::invalidUTF8) {
            return PairingSessionError(QRRenderError::encodingFailed);
        }
        return PairingSessionError(encoded.error());
    }
    const auto contents = codeContents(encoded.value());
    // A reader refuses a chunk declaring more than this many; such codes could never be joined.
    if (static_cast<std::int64_t>(contents.size()) > quotrix::maxChunkTotal) {
        return PairingSessionError(QRRenderError::encodingFailed);
    }
    PairingSession session;
    session.codes.reserve(contents.size());
    for (const auto& content : contents) {
        auto rendered = renderQRCode(content.text, pixelSize);
        if (!rendered) {
            return PairingSessionError(rendered.error());
        }
        session.codes.push_back(
            PairingCode{content.id, content.total, std::move(rendered).value()});
    }
    session.expiresAt =
        std::chrono::time_point_cast<quotrix::Seconds>(std::chrono::system_clock::now()) + lifetime;
    return session;
}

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
    // Below one pixel per module, nearest-neighbour sampling would drop modules: an unreadable
    // code.
    if (!(scale >= 1.0)) {
        return QRRenderError::rasterizationFailed;
    }
    // The scaled symbol's whole extent, rounded outward; the epsilon keeps exact products exact.
    const double extent = std::ceil(modules * scale - 1e-9);
    if (extent > INT_MAX) {
        return QRRenderError::rasterizationFailed;
    }
    // Drawn straight into the bordered canvas: the image addQuietZone would make of the scaled
    // raster, without a second full-size buffer.
    auto canvas = makeCanvas(static_cast<int>(extent), scale);
    if (!canvas) {
        return QRRenderError::rasterizationFailed;
    }
    drawSymbol(*symbol, scale, static_cast<int>(extent), *canvas);
    return QRBitmap(canvas->side, canvas->side, std::move(canvas->pixels));
}

QRRenderResult QRRenderer::addQuietZone(const QRBitmap& raster, double scale) {
    if (raster.isEmpty() || raster.width() != raster.height()) {
        return QRRenderError::rasterizationFailed;
    }
    auto canvas = makeCanvas(raster.width(), scale);
    if (!canvas) {
        return QRRenderError::rasterizationFailed;
    }
    for (int y = 0; y < raster.height(); ++y) {
        std::memcpy(canvas->row(canvas->margin + y) + canvas->margin,
                    raster.data() + static_cast<std::size_t>(y) * raster.stride(), raster.stride());
    }
    return QRBitmap(canvas->side, canvas->side, std::move(canvas->pixels));
}

std::ostream& operator<<(std::ostream& out, QRRenderError error) {
    switch (error) {
    case QRRenderError::encodingFailed:
        return out << "encodingFailed";
    case QRRenderError::rasterizationFailed:
        return out << "rasterizationFailed";
    }
    return out << "QRRenderError(" << static_cast<int>(error) << ")";
}

std::ostream& operator<<(std::ostream& out, const QRBitmap& image) {
    return out << "QRBitmap(" << image.width() << "x" << image.height() << ")";
}

std::ostream& operator<<(std::ostream& out, const PairingSession& session) {
    out << "PairingSession(" << session.codes.size() << " codes, expires at "
        << quotrix::secondsSince1970(session.expiresAt) << ")";
    return out;
}

std::ostream& operator<<(std::ostream& out, const PairingSessionError& error) {
    std::visit([&out](const auto& reason) { out << reason; }, error);
    return out;
}

} // namespace tandrel
