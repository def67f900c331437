/*
 * Keeps grey pixels behind one shared pointer, whichever constructor supplies them, so copies
 * share a block. Assertions alone check sizes and coordinates: with NDEBUG the caller must get
 * them right.
 */
#include "app/pairing/QRBitmap.h"

#include <cassert>
#include <cstring>
#include <utility>

namespace tandrel {

QRBitmap::QRBitmap(int width, int height, std::vector<std::uint8_t> pixels)
    : width_(width), height_(height) {
    assert(width >= 0 && height >= 0);
    assert(pixels.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels));
    // An aliasing pointer: it points at the first byte but owns the whole vector.
    pixels_ = std::shared_ptr<const std::uint8_t>(owner, owner->data());
}

QRBitmap::QRBitmap(int width, int height, std::shared_ptr<const std::uint8_t> pixels)
    : width_(width), height_(height), pixels_(std::move(pixels)) {
    assert(width >= 0 && height >= 0);
    assert(pixels_ != nullptr || width == 0 || height == 0);
}

std::uint8_t QRBitmap::pixel(int x, int y) const {
    assert(x >= 0 && x < width_ && y >= 0 && y < height_);
    return pixels_.get()[static_cast<std::size_t>(y) * stride() + static_cast<std::size_t>(x)];
}

bool operator==(const QRBitmap& a, const QRBitmap& b) {
    if (a.width_ != b.width_ || a.height_ != b.height_) {
        return false;
    }
    // Empty images of equal size match here, before memcmp could be given their null data().
    return a.isEmpty() || a.pixels_ == b.pixels_ ||
           std::memcmp(a.data(), b.data(), a.byteCount()) == 0;
}

} // namespace tandrel
