#pragma once

#include <QImage>
#include <optional>
#include <string>
#include <vector>

// Drawing a rendered QR code in a terminal: the renderer's bitmap is read back into its
// modules, and two module rows share one text row as Unicode upper half blocks whose colours
// are set explicitly (dark on light whatever the terminal's own colours).
namespace tandrel::TerminalQR {

// Modules of white border kept on every side when a code is drawn.
inline constexpr int quietZone = 4;

// A square grid of modules, the quiet zone included. Invariant: dark.size() == side × side.
struct ModuleGrid {
    int side = 0;
    std::vector<bool> dark; // row by row

    bool isDark(int x, int y) const { return dark[static_cast<std::size_t>(y * side + x)]; }
    bool operator==(const ModuleGrid&) const = default;
};

// The modules of the one code in a rendered image (dark below grey 128) with a 4-module quiet
// zone around them; no value when the image holds no code laid out as the renderer draws one.
std::optional<ModuleGrid> moduleGrid(const QImage& image);

// Text rows and columns the code needs.
int columnsNeeded(const ModuleGrid& grid);
int rowsNeeded(const ModuleGrid& grid);

// One string per text row: "▀" cells whose foreground is the upper module and background the
// lower one (black 16 and white 231 of the 256-colour palette), reset at the end of each row.
std::vector<std::string> halfBlockRows(const ModuleGrid& grid);

} // namespace tandrel::TerminalQR
