#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tandrel {

// An immutable black-and-white image of a QR code: 8-bit grey, one byte per pixel (0 black,
// 255 white), rows top to bottom with no padding, so the row stride equals the width. Copies
// share the pixels, which lets a view wrap them without copying or re-rendering.
// Invariant: width and height are ≥ 0 and the pixels hold exactly width × height bytes.
class QRBitmap {
public:
    static constexpr std::uint8_t black = 0;
    static constexpr std::uint8_t white = 255;

    // An empty image of 0 × 0 pixels.
    QRBitmap() = default;
    // Takes `pixels`, which must hold width × height bytes, as the rows of the image.
    QRBitmap(int width, int height, std::vector<std::uint8_t> pixels);
    // Shares `pixels`, which must point to width × height bytes that its owner keeps alive.
    QRBitmap(int width, int height, std::shared_ptr<const std::uint8_t> pixels);

    int width() const { return width_; }
    int height() const { return height_; }
    bool isEmpty() const { return width_ == 0 || height_ == 0; }
    // Bytes from one row to the next.
    std::size_t stride() const { return static_cast<std::size_t>(width_); }
    // Bytes the pixels occupy.
    std::size_t byteCount() const { return stride() * static_cast<std::size_t>(height_); }
    // The first row; nullptr for an empty image.
    const std::uint8_t* data() const { return isEmpty() ? nullptr : pixels_.get(); }
    // The grey value at column x, row y; both must lie inside the image.
    std::uint8_t pixel(int x, int y) const;

    // Keeps the pixels alive for as long as it is held, e.g. by an image object wrapping data().
    std::shared_ptr<const void> sharedPixels() const { return pixels_; }

    // Same size and same pixels.
    friend bool operator==(const QRBitmap& a, const QRBitmap& b);

private:
    int width_ = 0;
    int height_ = 0;
    std::shared_ptr<const std::uint8_t> pixels_;
};

} // namespace tandrel
