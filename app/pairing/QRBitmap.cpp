#include "app/pairing/QRBitmap.h"

#include <cassert>
#include <utility>

namespace tandrel {

QRBitmap::QRBitmap(int width, int height, std::vector<std::uint8_t> pixels)
    : width_(width), height_(height),
      pixels_(std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels))) {
    assert(width >= 0 && height >= 0);
    assert(pixels_->size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
}

std::uint8_t QRBitmap::pixel(int x, int y) const {
    assert(x >= 0 && x < width_ && y >= 0 && y < height_);
    return (*pixels_)[static_cast<std::size_t>(y) * stride() + static_cast<std::size_t>(x)];
}

bool operator==(const QRBitmap& a, const QRBitmap& b) {
    if (a.width_ != b.width_ || a.height_ != b.height_) {
        return false;
    }
    if (a.pixels_ == b.pixels_ || a.byteCount() == 0) {
        return a.byteCount() == b.byteCount();
    }
    return *a.pixels_ == *b.pixels_;
}

} // namespace tandrel
