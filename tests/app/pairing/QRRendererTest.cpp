/*
 * Checks rendered QR codes in two ways, by measuring their pixels and by decoding them again with
 * a QR reader. Parameterised rows feed a text and a pixel size to renderQRCode: a success must
 * pass hasCodeGeometry and give back the same bytes, and a refused input must carry the error its
 * row names. addQuietZone is tested apart on plain black squares, so its margin arithmetic can be
 * measured without a symbol. Both the geometry check and the quiet zone tests rest on darkBounds
 * to find where the dark area lies.
 */
#include "app/pairing/QRRenderer.h"

#include "tests/support/TestSupport.h"
#include "tests/support/qr/QRReading.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace tandrel {
namespace {

using test::decodeQR;

// Where the dark pixels of an image lie; nothing for an image without any.
struct DarkBounds {
    // Because right and bottom are dark themselves, the dark width is right - left + 1, and side -
    // 1 - right counts the white columns after it.
    int left = 0, top = 0, right = 0, bottom = 0; // inclusive
};

// Widens a box around the pixels below 128. Dark pixels at (3,2) and (1,5), for example, give left
// 1, top 2, right 3, bottom 5.
std::optional<DarkBounds> darkBounds(const QRBitmap& image) {
    std::optional<DarkBounds> bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) >= 128) {
                continue;
            }
            if (!bounds) {
                // Without this seed the zero defaults would win every min() and report a margin of
                // 0.
                bounds = DarkBounds{x, y, x, y};
            }
            bounds->left = std::min(bounds->left, x);
            bounds->top = std::min(bounds->top, y);
            bounds->right = std::max(bounds->right, x);
            bounds->bottom = std::max(bounds->bottom, y);
        }
    }
    return bounds;
}

// Not a multiple of 29, so a symbol of 21 modules plus 8 of border gets a fractional scale, 1536 /
// 29 ≈ 52.97, and the rounding is exercised too.
constexpr int appPixelSize = 1536;

// Most bytes one symbol holds in 8-bit mode at level M (version 40).
constexpr std::size_t symbolCapacityM = 2331;

using tandrel::test::PrintTo;

std::string repeated(const std::string& unit, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += unit;
    }
    return text;
}

// Checks the layout a scanner relies on: square, only pure black and white, a white border,
// the symbol scaled by pixelSize ÷ (modules + 8) and framed by a margin of 4 × that scale.
testing::AssertionResult hasCodeGeometry(const QRBitmap& image, int pixelSize) {
    // The order of the checks matters: later steps use one side for both axes, and the threshold
    // in darkBounds separates black from white exactly only once grey is ruled out.
    if (image.width() != image.height()) {
        return testing::AssertionFailure()
               << "not square: " << image.width() << "×" << image.height();
    }
    const int side = image.width();
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const auto p = image.pixel(x, y);
            if (p != QRBitmap::black && p != QRBitmap::white) {
                return testing::AssertionFailure() << "grey pixel at " << x << "," << y;
            }
        }
    }
    const auto bounds = darkBounds(image);
    if (!bounds) {
        return testing::AssertionFailure() << "no dark pixels";
    }
    // A QR symbol has finder patterns in three corners, so its dark box touches all four edges of
    // the symbol and the border can be read off the bounds. The left margin serves as the
    // reference for the other three.
    const int margin = bounds->left;
    if (bounds->top != margin || side - 1 - bounds->right != margin ||
        side - 1 - bounds->bottom != margin) {
        return testing::AssertionFailure()
               << "uneven border: " << bounds->left << " " << bounds->top << " "
               << side - 1 - bounds->right << " " << side - 1 - bounds->bottom;
    }
    const int raster = side - 2 * margin;
    // Some symbol size (21, 25, …, 177 modules) must explain both the raster and the margin.
    for (int modules = 21; modules <= 177; modules += 4) {
        // For 21 modules at 1536 pixels the scale is about 52.97: the raster must be within one
        // pixel of 1112.28 and the margin must be 212, from 211.86. A raster of 1112 then gives a
        // side of 1112 + 424 = 1536.
        const double scale = static_cast<double>(pixelSize) / (modules + 8);
        // Raster and margin are whole pixels, so their sum may miss pixelSize slightly. At 1001
        // pixels and 21 modules, a raster of 724 with margins of 138 makes a side of 1000, which
        // the tolerance of 2 accepts.
        if (std::abs(raster - modules * scale) < 1.0 && std::lround(4 * scale) == margin &&
            std::abs(side - pixelSize) <= 2) {
            return testing::AssertionSuccess();
        }
    }
    return testing::AssertionFailure() << "side " << side << " with margin " << margin
                                       << " fits no symbol size at pixel size " << pixelSize;
}

// The text is both the input and the expected decoding, so a row needs no separate expectation.
struct RenderCase {
    const char* name;
    std::string text;
    int pixelSize;
};

class RenderedCodeReadsBack : public testing::TestWithParam<RenderCase> {};

TEST_P(RenderedCodeReadsBack, ReaderFindsTheTextAtLevelM) {
    const auto& c = GetParam();
    const auto rendered = QRRenderer::renderQRCode(c.text, c.pixelSize);
    ASSERT_TRUE(rendered.ok()) << rendered;
    const QRBitmap* image = &rendered.value();
    // A layout mistake does not end the test here, so the report also tells whether the image
    // could still be read.
    EXPECT_TRUE(hasCodeGeometry(*image, c.pixelSize));
    const auto decoded = decodeQR(*image);
    ASSERT_TRUE(decoded.has_value());
    // The raw bytes are compared as well as the text, because the text depends on how the reader
    // interprets the character set, while the bytes do not.
    EXPECT_EQ(decoded->bytes, c.text);
    EXPECT_EQ(decoded->text, c.text);
    EXPECT_EQ(decoded->ecLevel, "M");
}

// FullSymbol is 2331 / 2 = 1165 pairs plus one byte, exactly the 2331 bytes of symbolCapacityM.
// The integer division drops the odd byte, which the "c" restores; change both if the capacity
// changes.
INSTANTIATE_TEST_SUITE_P(
    Texts, RenderedCodeReadsBack,
    testing::Values(RenderCase{"ShortPayload", R"({"v":1,"provider":"codex","secret":"sk-test"})",
                               appPixelSize},
                    RenderCase{"MultiByte", "Grüße — 🔑 日本語 ¿qué? \"x\"", appPixelSize},
                    RenderCase{"FramedChunk", "TQ1|0a93f1|1|2|x|y", appPixelSize},
                    RenderCase{"OneByte", "x", appPixelSize},
                    RenderCase{"SixHundredBytes", repeated("0123456789", 60), appPixelSize},
                    RenderCase{"FullSymbol", repeated("ab", symbolCapacityM / 2) + "c",
                               appPixelSize},
                    RenderCase{"SmallImage", "small", 300},
                    RenderCase{"OddPixelSize", "odd", 1001}),
    tandrel::test::RowName());

// The expected error separates a text that cannot be encoded from a size that cannot be drawn.
struct FailureCase {
    const char* name;
    std::string text;
    int pixelSize;
    QRRenderError error;
};

class RenderFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(RenderFailure, GivesTheError) {
    const auto& c = GetParam();
    const auto rendered = QRRenderer::renderQRCode(c.text, c.pixelSize);
    ASSERT_FALSE(rendered.ok()) << rendered;
    EXPECT_EQ(rendered.error(), c.error);
}

// OneByteOverSymbol has 2330 + 2 = 2332 bytes, one past the capacity. The four rows after it are
// malformed UTF-8: a byte that never occurs in it, a two-byte form of NUL, a three-byte character
// without its last byte, and an encoded surrogate. The pixel size rows use a text that renders at
// other sizes, so only the size can cause the failure.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RenderFailure,
    testing::Values(FailureCase{.name = "EmptyText",
                                .text = "",
                                .pixelSize = appPixelSize,
                                .error = QRRenderError::encodingFailed},
                    FailureCase{.name = "OneByteOverSymbol",
                                .text = repeated("ab", symbolCapacityM / 2) + "cd",
                                .pixelSize = appPixelSize,
                                .error = QRRenderError::encodingFailed},
                    FailureCase{.name = "StrayByte",
                                .text = "ab\xff",
                                .pixelSize = appPixelSize,
                                .error = QRRenderError::encodingFailed},
                    FailureCase{.name = "OverlongNul",
                                .text = std::string("a\xc0\x80", 3),
                                .pixelSize = appPixelSize,
                                .error = QRRenderError::encodingFailed},
                    FailureCase{.name = "CutCharacter",
                                .text = "\xe2\x82",
                                .pixelSize = appPixelSize,
                                .error = QRRenderError::encodingFailed},
                    FailureCase{.name = "Surrogate",
                                .text = "\xed\xa0\x80",
                                .pixelSize = appPixelSize,
                                .error = QRRenderError::encodingFailed},
                    FailureCase{.name = "ZeroPixels",
                                .text = "x",
                                .pixelSize = 0,
                                .error = QRRenderError::rasterizationFailed},
                    FailureCase{.name = "NegativePixels",
                                .text = "x",
                                .pixelSize = -1536,
                                .error = QRRenderError::rasterizationFailed},
                    // A 21-module symbol needs at least 21 pixels plus border to keep every module.
                    FailureCase{.name = "FewerPixelsThanModules",
                                .text = "x",
                                .pixelSize = 28,
                                .error = QRRenderError::rasterizationFailed}),
    tandrel::test::RowName());

// Counterpart of the FewerPixelsThanModules row: 28 pixels are refused, while 29 give a scale of
// exactly 1, so the side is 4 + 21 + 4 = 29.
TEST(RenderQRCode, SmallestSizeThatKeepsEveryModuleStillReads) {
    // 21 modules + 8 of border at one pixel each.
    const auto rendered = QRRenderer::renderQRCode("x", 29);
    ASSERT_TRUE(rendered.ok()) << rendered;
    const QRBitmap* image = &rendered.value();
    EXPECT_EQ(image->width(), 29);
    const auto decoded = decodeQR(*image);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->text, "x");
}

// With every pixel black, the dark box and the dark count in a bordered image describe the raster
// itself. The product is formed as int before the cast, so side must not exceed 46340.
QRBitmap blackSquare(int side) {
    return QRBitmap(
        side, side,
        std::vector<std::uint8_t>(static_cast<std::size_t>(side * side), QRBitmap::black));
}

// The margin is the expected result of rounding 4 × scale to the nearest whole pixel, with halves
// going up.
struct QuietZoneCase {
    const char* name;
    int rasterSide;
    double scale;
    int margin; // expected
};

class QuietZone : public testing::TestWithParam<QuietZoneCase> {};

TEST_P(QuietZone, CentresTheRasterOnWhite) {
    const auto& c = GetParam();
    const auto bordered = QRRenderer::addQuietZone(blackSquare(c.rasterSide), c.scale);
    ASSERT_TRUE(bordered.ok()) << bordered;
    const QRBitmap* image = &bordered.value();
    EXPECT_EQ(image->width(), c.rasterSide + 2 * c.margin);
    EXPECT_EQ(image->height(), c.rasterSide + 2 * c.margin);
    const auto bounds = darkBounds(*image);
    ASSERT_TRUE(bounds.has_value());
    EXPECT_EQ(bounds->left, c.margin);
    EXPECT_EQ(bounds->top, c.margin);
    EXPECT_EQ(bounds->right, c.margin + c.rasterSide - 1);
    EXPECT_EQ(bounds->bottom, c.margin + c.rasterSide - 1);
    // The bounds cannot show a hole inside the square, but the count can: a raster of side 10 must
    // leave exactly 100 black pixels.
    int dark = 0;
    for (int y = 0; y < image->height(); ++y) {
        for (int x = 0; x < image->width(); ++x) {
            dark += image->pixel(x, y) == QRBitmap::black ? 1 : 0;
        }
    }
    EXPECT_EQ(dark, c.rasterSide * c.rasterSide);
}

// In AppExample, 4 × 1536 / 33 is about 186.18, so the margin is 186 and the side 25 + 372 = 397.
// The scales 0.375 and 0.125 are exact in binary, which makes 1.5 and 0.5 true halves rather than
// values just beside them.
INSTANTIATE_TEST_SUITE_P(
    Margins, QuietZone,
    testing::Values(
        QuietZoneCase{.name = "WholeScale", .rasterSide = 10, .scale = 2.0, .margin = 8},
        QuietZoneCase{.name = "AppExample", .rasterSide = 25, .scale = 1536.0 / 33, .margin = 186},
        QuietZoneCase{
            .name = "HalfRoundsUp", .rasterSide = 5, .scale = 0.375, .margin = 2}, // 1.5 → 2
        QuietZoneCase{
            .name = "JustBelowHalf", .rasterSide = 5, .scale = 0.3749, .margin = 1}, // 1.4996 → 1
        QuietZoneCase{
            .name = "QuarterHalfRoundsUp", .rasterSide = 5, .scale = 0.125, .margin = 1}, // 0.5 → 1
        QuietZoneCase{
            .name = "TinyScaleNoMargin", .rasterSide = 5, .scale = 0.1, .margin = 0}), // 0.4 → 0
    tandrel::test::RowName());

// There is no error field, since every row expects rasterizationFailed.
struct QuietZoneFailure {
    const char* name;
    QRBitmap raster;
    double scale;
};

class QuietZoneRefuses : public testing::TestWithParam<QuietZoneFailure> {};

TEST_P(QuietZoneRefuses, WithRasterizationFailed) {
    const auto& c = GetParam();
    const auto bordered = QRRenderer::addQuietZone(c.raster, c.scale);
    ASSERT_FALSE(bordered.ok()) << bordered;
    EXPECT_EQ(bordered.error(), QRRenderError::rasterizationFailed);
}

// NaN needs its own row because ordered comparisons with it are false, so a test such as scale <=
// 0 would not catch it. CanvasTooLarge is finite and positive, but its margin of 4e12 pixels
// exceeds a 32-bit int.
INSTANTIATE_TEST_SUITE_P(
    Inputs, QuietZoneRefuses,
    testing::Values(
        QuietZoneFailure{"EmptyRaster", QRBitmap(), 2.0},
        QuietZoneFailure{"NotSquare", QRBitmap(4, 6, std::vector<std::uint8_t>(24, 0)), 2.0},
        QuietZoneFailure{"ZeroScale", blackSquare(4), 0.0},
        QuietZoneFailure{"NegativeScale", blackSquare(4), -2.0},
        QuietZoneFailure{"NaNScale", blackSquare(4), std::numeric_limits<double>::quiet_NaN()},
        QuietZoneFailure{"InfiniteScale", blackSquare(4), std::numeric_limits<double>::infinity()},
        QuietZoneFailure{"CanvasTooLarge", blackSquare(4), 1e12}),
    tandrel::test::RowName());

} // namespace
} // namespace tandrel
