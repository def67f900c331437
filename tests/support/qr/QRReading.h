#pragma once

#include "app/pairing/QRBitmap.h"

#include <cstdint>
#include <optional>
#include <string>

// The one place the tests drive the QR reader (zxing) on what this system draws.
namespace tandrel::test {

// What a real QR reader finds in an image.
struct DecodedQR {
    std::string bytes;   // the symbol's content, byte for byte
    std::string text;    // the content as the reader interprets it, in UTF-8
    std::string ecLevel; // "L", "M", "Q" or "H"
};

// Reads the one QR code in an 8-bit grey image (`stride` bytes from one row to the next) the
// way a scanner would, finding it rather than being told where it is; nothing when no code or
// more than one is found.
std::optional<DecodedQR> decodeQR(const std::uint8_t* grey, int width, int height, int stride);
std::optional<DecodedQR> decodeQR(const QRBitmap& image);

} // namespace tandrel::test
