#include "app/terminal/TerminalQR.h"

#include <cmath>

namespace tandrel::TerminalQR {
namespace {

constexpr int finderModules = 7;
constexpr int smallestSymbol = 21; // version 1
constexpr int largestSymbol = 177; // version 40

// Fixed colours of the 256-colour cube, which terminal themes leave alone (unlike colours 0-15).
constexpr const char* darkForeground = "\x1b[38;5;16m";
constexpr const char* lightForeground = "\x1b[38;5;231m";
constexpr const char* darkBackground = "\x1b[48;5;16m";
constexpr const char* lightBackground = "\x1b[48;5;231m";
constexpr const char* upperHalfBlock = "\u2580";
constexpr const char* resetColours = "\x1b[0m";

} // namespace

std::optional<ModuleGrid> moduleGrid(const QImage& image) {
    if (image.isNull() || image.width() != image.height())
        return std::nullopt;
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    const int side = grey.width();
    auto dark = [&grey](int x, int y) { return grey.constScanLine(y)[x] < 128; };

    // The renderer's quiet zone is square, so the first dark pixel is the finder's corner.
    int margin = -1;
    for (int d = 0; d < side && margin < 0; ++d) {
        if (dark(d, d))
            margin = d;
    }
    if (margin <= 0 || 2 * margin >= side)
        return std::nullopt;
    int finderEnd = margin;
    while (finderEnd < side && dark(finderEnd, margin))
        ++finderEnd;
    const double estimatedScale = static_cast<double>(finderEnd - margin) / finderModules;
    const int raster = side - 2 * margin;
    // Symbols come in sizes 21, 25, ... 177.
    const long steps = std::lround((raster / estimatedScale - smallestSymbol) / 4.0);
    const int modules = smallestSymbol + 4 * static_cast<int>(steps);
    if (modules < smallestSymbol || modules > largestSymbol)
        return std::nullopt;

    const double scale = static_cast<double>(raster) / modules;
    ModuleGrid grid;
    grid.side = modules + 2 * quietZone;
    grid.dark.assign(static_cast<std::size_t>(grid.side * grid.side), false);
    for (int my = 0; my < modules; ++my) {
        const int y = margin + static_cast<int>((my + 0.5) * scale);
        for (int mx = 0; mx < modules; ++mx) {
            const int x = margin + static_cast<int>((mx + 0.5) * scale);
            grid.dark[static_cast<std::size_t>((my + quietZone) * grid.side + mx + quietZone)] =
                dark(x, y);
        }
    }
    return grid;
}

int columnsNeeded(const ModuleGrid& grid) {
    return grid.side;
}

int rowsNeeded(const ModuleGrid& grid) {
    return (grid.side + 1) / 2;
}

std::vector<std::string> halfBlockRows(const ModuleGrid& grid) {
    std::vector<std::string> rows;
    for (int y = 0; y < grid.side; y += 2) {
        std::string row;
        int foreground = -1; // 0 light, 1 dark: colours are only written when they change
        int background = -1;
        for (int x = 0; x < grid.side; ++x) {
            const int top = grid.isDark(x, y) ? 1 : 0;
            const int bottom = y + 1 < grid.side && grid.isDark(x, y + 1) ? 1 : 0;
            if (top != foreground)
                row += top != 0 ? darkForeground : lightForeground;
            if (bottom != background)
                row += bottom != 0 ? darkBackground : lightBackground;
            foreground = top;
            background = bottom;
            row += upperHalfBlock;
        }
        row += resetColours;
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace tandrel::TerminalQR
