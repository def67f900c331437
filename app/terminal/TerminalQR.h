#pragma once

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Drawing a rendered QR code in a terminal: the renderer's bitmap is read back into its
// modules, and two module rows share one text row as Unicode upper half blocks whose colours
// are set explicitly (dark on light whatever the terminal's own colours).
namespace tandrel::TerminalQR {

// Modules of white border kept on every side when a code is drawn: enough, as the drawing is
// dark on light whatever the terminal's colours.
inline constexpr int quietZone = 2;

// A square grid of modules, the quiet zone included. Invariant: dark.size() == side × side.
struct ModuleGrid {
    int side = 0;
    std::vector<bool> dark; // row by row

    bool isDark(int x, int y) const { return dark[static_cast<std::size_t>(y * side + x)]; }
    bool operator==(const ModuleGrid&) const = default;
};

// The modules of the one code in a rendered image (dark below grey 128) with the quiet zone
// around them; no value when the image holds no code laid out as the renderer draws one.
std::optional<ModuleGrid> moduleGrid(const QImage& image);

// Text rows and columns the code needs.
int columnsNeeded(const ModuleGrid& grid);
int rowsNeeded(const ModuleGrid& grid);
// Columns the largest of a set's codes needs; 0 for none.
int largestSide(const std::vector<ModuleGrid>& grids);

// How a payload text is cut into codes for the terminal: slices of at most `sliceBytes` bytes,
// `total` codes, the largest of them `side` cells wide (quiet zone included) and half as high.
struct Cut {
    std::size_t sliceBytes = 0;
    std::int64_t total = 0;
    int side = 0;
    int modules = 0; // of the largest symbol, without the quiet zone

    bool operator==(const Cut&) const = default;
};

// The cut of `text` into the largest slices (at most 600 bytes, in at most 32 codes) for which
// `fits(side, total)` holds; no value when none does. Smaller slices give smaller codes, so
// `fits` is taken to hold for every slice size below one it holds for, down to the 32 codes.
std::optional<Cut> largestFittingCut(std::string_view text,
                                     const std::function<bool(int side, std::int64_t total)>& fits);

// The cut of `text` into the smallest slices that stay within 32 codes: the smallest codes it
// can be drawn with. No value when even that cut does not fit one symbol per code.
std::optional<Cut> smallestCut(std::string_view text);

// One string per text row: "▀" cells whose foreground is the upper module and background the
// lower one (black 16 and white 231 of the 256-colour palette), reset at the end of each row.
std::vector<std::string> halfBlockRows(const ModuleGrid& grid);

} // namespace tandrel::TerminalQR
