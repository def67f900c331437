/*
 * Takes a QR code through a round trip: renderer bitmap to module grid, grid to half-block text,
 * text back to a grid, and that grid to an image for a decoder. The grids must be equal and the
 * decoded text must match the input. Separate tests cover images that hold no code and the colour
 * escapes that frame each drawn row.
 */
#include "app/terminal/TerminalQR.h"

#include "TerminalTestSupport.h"
#include "app/pairing/QRRenderer.h"
#include "app/terminal/CodeReader.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using tandrel::test::PrintTo;

struct DrawCase {
    std::string name;
    std::string text;
    int pixelSize;
};

class TerminalQRDrawing : public ::testing::TestWithParam<DrawCase> {};

// The modules read back from the renderer's bitmap, drawn as half blocks and read back from
// that text, still scan as the same content.
TEST_P(TerminalQRDrawing, DrawnCodeScansAsTheRenderedText) {
    const DrawCase& c = GetParam();
    const QRRenderResult bitmap = QRRenderer::renderQRCode(c.text, c.pixelSize);
    ASSERT_TRUE(bitmap.ok());
    const std::optional<TerminalQR::ModuleGrid> grid =
        TerminalQR::moduleGrid(test::toQImage(bitmap.value()));
    ASSERT_TRUE(grid.has_value());

    // The index i runs along a side while q counts inwards from the edge, so one pass covers the
    // left, top, right and bottom margins, corners included.
    for (int i = 0; i < grid->side; ++i) {
        for (int q = 0; q < TerminalQR::quietZone; ++q) {
            EXPECT_FALSE(grid->isDark(i, q));
            EXPECT_FALSE(grid->isDark(q, i));
            EXPECT_FALSE(grid->isDark(i, grid->side - 1 - q));
            EXPECT_FALSE(grid->isDark(grid->side - 1 - q, i));
        }
    }
    EXPECT_EQ(TerminalQR::columnsNeeded(*grid), grid->side);
    // One text row shows two module rows, so an odd side rounds up: 29 modules take 15 rows.
    EXPECT_EQ(TerminalQR::rowsNeeded(*grid), (grid->side + 1) / 2);

    std::string drawn;
    for (const std::string& row : TerminalQR::halfBlockRows(*grid))
        drawn += row + "\r\n";
    const std::optional<TerminalQR::ModuleGrid> readBack = test::readDrawnCode(drawn);
    ASSERT_TRUE(readBack.has_value());
    // Comparing grids before decoding matters because a decoder's error correction could hide a
    // few wrongly drawn modules.
    EXPECT_EQ(*readBack, *grid);
    EXPECT_EQ(CodeReader::readQRCodes(test::gridImage(*readBack, 4)),
              std::vector<std::string>{c.text});
}

// The Unicode text holds characters of two, three and four UTF-8 bytes.
INSTANTIATE_TEST_SUITE_P(
    Texts, TerminalQRDrawing,
    ::testing::Values(DrawCase{"ShortAt1536", "{\"v\":1}", 1536},
                      DrawCase{"ChunkAt1536", "TQ1|0a93f1|1|2|" + std::string(600, 'x'), 1536},
                      DrawCase{"UnicodeAtOddSize", "caf\u00e9 \u2014 \U0001F511", 333},
                      DrawCase{"SmallestScale", "x", 29}),
    tandrel::test::RowName());

TEST(TerminalQRGrid, ImagesWithoutARenderedCodeGiveNoGrid) {
    QImage white(300, 300, QImage::Format_Grayscale8);
    white.fill(255);
    QImage black(300, 300, QImage::Format_Grayscale8);
    black.fill(0);
    QImage oblong(300, 200, QImage::Format_Grayscale8);
    oblong.fill(255);
    EXPECT_FALSE(TerminalQR::moduleGrid(white).has_value());
    EXPECT_FALSE(TerminalQR::moduleGrid(black).has_value());
    EXPECT_FALSE(TerminalQR::moduleGrid(oblong).has_value());
    EXPECT_FALSE(TerminalQR::moduleGrid(QImage()).has_value());
}

TEST(TerminalQRRows, ColoursAreExplicitOnEveryRowAndResetAtItsEnd) {
    const QRRenderResult bitmap = QRRenderer::renderQRCode("colours", 500);
    ASSERT_TRUE(bitmap.ok());
    const auto grid = TerminalQR::moduleGrid(test::toQImage(bitmap.value()));
    ASSERT_TRUE(grid.has_value());
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // row has this prefix.
    for (const std::string& row : TerminalQR::halfBlockRows(*grid)) {
        // Light quiet zone on both halves from the first cell, whatever the terminal's colours.
        EXPECT_EQ(row.rfind("\x1b[38;5;231m\x1b[48;5;231m\u2580", 0), 0u);
        // Without the reset, the last cell's colours would carry on into whatever is printed next.
        EXPECT_TRUE(row.ends_with("\x1b[0m"));
    }
}

} // namespace
} // namespace tandrel
