#include "app/pairing/QRRenderer.h"

#include "kit/PairingChunk.h"
#include "kit/UnicodeText.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <qrencode.h>
#include <sys/mman.h>

namespace tandrel {
namespace {

struct QRcodeDeleter {
    void operator()(QRcode* code) const { QRcode_free(code); }
};
using OwnedQRcode = std::unique_ptr<QRcode, QRcodeDeleter>;

// Where a code's pixels go: a raster of rasterSide pixels inside a white margin of 4 × scale
// (rounded, halves away from zero) on every side of a square canvas.
struct CodeGeometry {
    double scale = 1;
    int rasterSide = 0;
    int margin = 0;
    int side = 0;

    std::size_t stride() const { return static_cast<std::size_t>(side); }
    std::size_t byteCount() const { return stride() * stride(); }
};

// Nothing for an empty raster, a scale that is not finite and positive, or a side beyond int.
std::optional<CodeGeometry> borderedGeometry(int rasterSide, double scale) {
    if (rasterSide <= 0 || !std::isfinite(scale) || scale <= 0) {
        return std::nullopt;
    }
    const double margin = std::round(QRRenderer::quietZoneModules * scale);
    const double side = rasterSide + 2 * margin;
    if (side > INT_MAX) {
        return std::nullopt;
    }
    return CodeGeometry{scale, rasterSide, static_cast<int>(margin), static_cast<int>(side)};
}

constexpr std::size_t hugePageBytes = std::size_t{2} << 20;

// Uninitialised pixel memory, or nullptr. Blocks of megabytes are aligned and advised for
// transparent huge pages: first-touch faults of 4 KiB pages would otherwise cost more than
// drawing the codes.
std::shared_ptr<std::uint8_t> allocatePixels(std::size_t bytes) {
    const bool huge = bytes >= hugePageBytes;
    if (bytes == 0 || bytes > SIZE_MAX - hugePageBytes) {
        return nullptr;
    }
    const std::size_t size =
        huge ? (bytes + hugePageBytes - 1) / hugePageBytes * hugePageBytes : bytes;
    void* block = huge ? std::aligned_alloc(hugePageBytes, size) : std::malloc(size);
    if (block == nullptr) {
        return nullptr;
    }
    if (huge) {
        // Only advice: without huge pages the block still works, page by page.
        (void)madvise(block, size, MADV_HUGEPAGE);
    }
    try {
        return std::shared_ptr<std::uint8_t>(static_cast<std::uint8_t*>(block),
                                             [](std::uint8_t* pixels) { std::free(pixels); });
    } catch (const std::bad_alloc&) {
        return nullptr; // the constructor has already freed the block through the deleter
    }
}

// Paints the margin white and hands each raster row, at its place in the canvas, to `drawRow`.
template <typename DrawRow>
void paintCanvas(const CodeGeometry& geometry, std::uint8_t* canvas, DrawRow drawRow) {
    const std::size_t stride = geometry.stride();
    const auto margin = static_cast<std::size_t>(geometry.margin);
    const auto raster = static_cast<std::size_t>(geometry.rasterSide);
    std::memset(canvas, QRBitmap::white, margin * stride);
    for (int y = 0; y < geometry.rasterSide; ++y) {
        std::uint8_t* row = canvas + (margin + static_cast<std::size_t>(y)) * stride;
        std::memset(row, QRBitmap::white, margin);
        drawRow(y, row + margin);
        std::memset(row + margin + raster, QRBitmap::white, margin);
    }
    std::memset(canvas + (margin + raster) * stride, QRBitmap::white, margin * stride);
}

// The symbol scaled to the geometry's raster on its bordered canvas; each pixel centre samples the
// module below it (nearest neighbour), so module edges stay sharp.
void drawSymbol(const QRcode& symbol, const CodeGeometry& geometry, std::uint8_t* canvas) {
    const int modules = symbol.width;
    const auto raster = static_cast<std::size_t>(geometry.rasterSide);
    std::vector<int> moduleAt(raster);
    for (std::size_t p = 0; p < raster; ++p) {
        const auto m =
            static_cast<int>(std::floor((static_cast<double>(p) + 0.5) / geometry.scale));
        moduleAt[p] = std::min(m, modules - 1);
    }
    const std::uint8_t* previous = nullptr;
    paintCanvas(geometry, canvas, [&](int y, std::uint8_t* row) {
        const int moduleRow = moduleAt[static_cast<std::size_t>(y)];
        if (previous != nullptr && moduleRow == moduleAt[static_cast<std::size_t>(y) - 1]) {
            std::memcpy(row, previous, raster);
        } else {
            // libqrencode: bit 0 of each module byte is set for a dark module.
            const unsigned char* source = symbol.data + static_cast<std::size_t>(moduleRow) *
                                                            static_cast<std::size_t>(modules);
            for (std::size_t x = 0; x < raster; ++x) {
                row[x] = (source[moduleAt[x]] & 1U) != 0 ? QRBitmap::black : QRBitmap::white;
            }
        }
        previous = row;
    });
}

// A text encoded as one symbol at level M, and where its pixels go at the requested size.
struct PreparedCode {
    OwnedQRcode symbol;
    CodeGeometry geometry;
};

quotrix::Result<PreparedCode, QRRenderError> prepareCode(const std::string& text, int pixelSize) {
    if (!quotrix::UnicodeText::isValidUTF8(text) ||
        text.size() > static_cast<std::size_t>(INT_MAX)) {
        return QRRenderError::encodingFailed;
    }
    // Whole text in 8-bit mode at exactly level M; version 0 lets the encoder pick the smallest
    // version, and libqrencode never raises the requested level.
    OwnedQRcode symbol(QRcode_encodeData(static_cast<int>(text.size()),
                                         reinterpret_cast<const unsigned char*>(text.data()), 0,
                                         QR_ECLEVEL_M));
    if (!symbol || symbol->width <= 0) {
        return QRRenderError::encodingFailed;
    }
    const int modules = symbol->width;
    const double scale =
        static_cast<double>(pixelSize) / (modules + 2 * QRRenderer::quietZoneModules);
    // Below one pixel per module, nearest-neighbour sampling would drop modules: an unreadable
    // code.
    if (!(scale >= 1.0)) {
        return QRRenderError::rasterizationFailed;
    }
    // The scaled symbol's whole extent, rounded outward; the epsilon keeps exact products exact.
    const double extent = std::ceil(modules * scale - 1e-9);
    const auto geometry =
        extent > INT_MAX ? std::nullopt : borderedGeometry(static_cast<int>(extent), scale);
    if (!geometry) {
        return QRRenderError::rasterizationFailed;
    }
    return PreparedCode{std::move(symbol), *geometry};
}

// What one code of a session carries.
struct CodeContent {
    std::int64_t id;
    std::int64_t total;
    std::string text;
};

// One bare code for a text that fits a single slice, else one framed chunk per code.
std::vector<CodeContent> codeContents(const std::string& text, std::size_t sliceBytes) {
    const auto chunks = quotrix::splitIntoChunks(text, quotrix::newChunkSessionID(), sliceBytes);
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
                                                    int pixelSize, quotrix::Seconds lifetime,
                                                    std::size_t sliceBytes,
                                                    const quotrix::Clock& now) {
    auto encoded = quotrix::encodePairingPayload(payload);
    if (!encoded) {
        if (encoded.error() == quotrix::PayloadEncodingError::invalidUTF8) {
            return PairingSessionError(QRRenderError::encodingFailed);
        }
        return PairingSessionError(encoded.error());
    }
    const auto contents = codeContents(encoded.value(), sliceBytes);
    // A reader refuses a chunk declaring more than this many; such codes could never be joined.
    if (static_cast<std::int64_t>(contents.size()) > quotrix::maxChunkTotal) {
        return PairingSessionError(QRRenderError::encodingFailed);
    }
    // The codes in order, each as renderQRCode makes it, but drawn into one block of pixels so the
    // session's memory comes in whole huge pages.
    std::vector<PreparedCode> prepared;
    prepared.reserve(contents.size());
    std::size_t totalBytes = 0;
    for (const auto& content : contents) {
        auto code = prepareCode(content.text, pixelSize);
        if (!code) {
            return PairingSessionError(code.error());
        }
        totalBytes += code->geometry.byteCount();
        prepared.push_back(std::move(code).value());
    }
    const auto block = allocatePixels(totalBytes);
    if (!block) {
        return PairingSessionError(QRRenderError::rasterizationFailed);
    }
    PairingSession session;
    session.codes.reserve(contents.size());
    std::size_t offset = 0;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const auto& geometry = prepared[i].geometry;
        std::uint8_t* pixels = block.get() + offset;
        drawSymbol(*prepared[i].symbol, geometry, pixels);
        offset += geometry.byteCount();
        session.codes.push_back(
            PairingCode{contents[i].id, contents[i].total,
                        QRBitmap(geometry.side, geometry.side,
                                 std::shared_ptr<const std::uint8_t>(block, pixels))});
    }
    session.expiresAt = now() + lifetime;
    return session;
}

std::optional<int> QRRenderer::symbolModules(std::size_t byteCount) {
    if (byteCount == 0 || byteCount > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    const std::string filler(byteCount, 'x');
    const OwnedQRcode symbol(
        QRcode_encodeData(static_cast<int>(byteCount),
                          reinterpret_cast<const unsigned char*>(filler.data()), 0, QR_ECLEVEL_M));
    if (!symbol || symbol->width <= 0) {
        return std::nullopt;
    }
    return symbol->width;
}

QRRenderResult QRRenderer::renderQRCode(const std::string& text, int pixelSize) {
    auto code = prepareCode(text, pixelSize);
    if (!code) {
        return code.error();
    }
    // Drawn straight onto the bordered canvas: the image addQuietZone makes of the scaled raster,
    // without a second full-size buffer.
    const auto& geometry = code->geometry;
    const auto pixels = allocatePixels(geometry.byteCount());
    if (!pixels) {
        return QRRenderError::rasterizationFailed;
    }
    drawSymbol(*code->symbol, geometry, pixels.get());
    return QRBitmap(geometry.side, geometry.side, pixels);
}

QRRenderResult QRRenderer::addQuietZone(const QRBitmap& raster, double scale) {
    if (raster.isEmpty() || raster.width() != raster.height()) {
        return QRRenderError::rasterizationFailed;
    }
    const auto geometry = borderedGeometry(raster.width(), scale);
    const auto pixels = geometry ? allocatePixels(geometry->byteCount()) : nullptr;
    if (!pixels) {
        return QRRenderError::rasterizationFailed;
    }
    paintCanvas(*geometry, pixels.get(), [&raster](int y, std::uint8_t* row) {
        std::memcpy(row, raster.data() + static_cast<std::size_t>(y) * raster.stride(),
                    raster.stride());
    });
    return QRBitmap(geometry->side, geometry->side, pixels);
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
