#pragma once

#include "app/pairing/QRBitmap.h"
#include "kit/PairingChunk.h"
#include "kit/PairingPayload.h"
#include "kit/Result.h"
#include "kit/Timestamp.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace tandrel {

// Why a QR image could not be made.
enum class QRRenderError {
    encodingFailed,      // the content is not UTF-8 or does not fit one symbol at level M
    rasterizationFailed, // the bitmap could not be made (no pixels to draw, or no memory)
};

// One code of a pairing session. `id` counts from 1 to `total`; a session of one code has 1 of 1.
struct PairingCode {
    std::int64_t id = 1;
    std::int64_t total = 1;
    // Square, about the requested pixel size per side, with a white quiet zone.
    QRBitmap image;

    friend bool operator==(const PairingCode&, const PairingCode&) = default;
};

// The codes shown together for one payload, and the moment they stop being shown.
// Never changes once built; new codes for the same payload are a new session.
struct PairingSession {
    std::vector<PairingCode> codes; // in id order
    quotrix::Timestamp expiresAt;

    friend bool operator==(const PairingSession&, const PairingSession&) = default;

    // True at and after `expiresAt`.
    bool isExpired(quotrix::Timestamp now) const { return now >= expiresAt; }
};

// An image, or why there is none.
using QRRenderResult = quotrix::Result<QRBitmap, QRRenderError>;

// Why a session could not be built: a code could not be made, or the payload's serialisation
// error as the encoder reported it.
using PairingSessionError = std::variant<QRRenderError, quotrix::PayloadEncodingError>;
using PairingSessionResult = quotrix::Result<PairingSession, PairingSessionError>;

// Renders texts as crisp QR images at error-correction level M. Stateless and safe to call from
// any thread.
namespace QRRenderer {

// Modules of white border on every side of a code.
inline constexpr int quietZoneModules = 4;

// The codes for `payload`, each `pixelSize` pixels per side or about, shown for `lifetime` from
// the end of rendering as `now` tells it. A payload text of at most `sliceBytes` bytes is one code
// carrying the bare text; a longer one is cut into framed chunks ("TQ1|" …) of at most `sliceBytes`
// bytes of text under one fresh chunk session id, one code each. The payload's invalidUTF8 becomes
// encodingFailed, as does a text needing more chunks than a reader accepts; its other encoding
// errors come back unchanged. No partial session is returned.
PairingSessionResult makePairingSession(const quotrix::PairingPayload& payload, int pixelSize,
                                        quotrix::Seconds lifetime,
                                        std::size_t sliceBytes = quotrix::maxSliceBytes,
                                        const quotrix::Clock& now = quotrix::systemNow);

// Modules per side of the smallest symbol at level M that holds `byteCount` bytes, as
// renderQRCode encodes them (8-bit mode, so only the count matters); no value when they do not
// fit one symbol.
std::optional<int> symbolModules(std::size_t byteCount);

// The UTF-8 bytes of `text` as one QR symbol at level M, in the smallest version that holds
// them, scaled by pixelSize ÷ (modules + 8) with nearest-neighbour sampling and bordered by
// `addQuietZone`, so the side comes to about `pixelSize`. encodingFailed when the text is not
// UTF-8, is empty or does not fit one symbol; rasterizationFailed when `pixelSize` leaves less
// than one pixel per module or the bitmap cannot be held.
QRRenderResult renderQRCode(const std::string& text, int pixelSize);

// `raster` on a white square canvas with a margin of 4 × `scale` pixels (rounded, halves away
// from zero) on every side. rasterizationFailed for an empty or non-square raster, a scale that
// is not a finite positive number, or a canvas too large to hold.
QRRenderResult addQuietZone(const QRBitmap& raster, double scale);

} // namespace QRRenderer

// Test and log output.
std::ostream& operator<<(std::ostream& out, QRRenderError error);
std::ostream& operator<<(std::ostream& out, const QRBitmap& image);
std::ostream& operator<<(std::ostream& out, const PairingSession& session);
std::ostream& operator<<(std::ostream& out, const PairingSessionError& error);

} // namespace tandrel
