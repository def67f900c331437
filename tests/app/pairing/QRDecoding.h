#pragma once

#include "app/pairing/QRBitmap.h"

#include <optional>
#include <string>

namespace tandrel::test {

// What a real QR reader finds in a bitmap.
struct DecodedQR {
    std::string bytes;   // the symbol's content, byte for byte
    std::string text;    // the content as the reader interprets it, in UTF-8
    std::string ecLevel; // "L", "M", "Q" or "H"
};

// Reads the one QR code in `image` the way a scanner would (finding it, not told where it is);
// nothing when no code or more than one is found.
std::optional<DecodedQR> decodeQR(const QRBitmap& image);

// Where the dark pixels of an image lie; nothing for an image without any.
struct DarkBounds {
    int left = 0, top = 0, right = 0, bottom = 0; // inclusive
};
std::optional<DarkBounds> darkBounds(const QRBitmap& image);

} // namespace tandrel::test
