/*
 * Chooses how finely a payload text is cut so that its codes fit a terminal, and turns rendered
 * code images into text rows. The sizing functions work from byte counts alone, without rendering:
 * cutAt() measures one slice size, and the two searches call it to find the smallest or the
 * largest usable one. The drawing path reads an image into a ModuleGrid and prints that as half
 * blocks. Both paths add the same quietZone, so Cut::side and ModuleGrid::side can be compared
 * directly.
 */
#include "app/terminal/TerminalQR.h"

#include "app/pairing/QRRenderer.h"
#include "kit/PairingChunk.h"

#include <algorithm>
#include <cmath>

namespace tandrel::TerminalQR {
namespace {

// Width of a finder pattern, the ruler by which moduleGrid() estimates the pixels per module.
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

// The cut of `text` at `sliceBytes`, or none when it needs too many codes or too large a
// symbol. A text of one slice is one bare code; framed chunks carry a session id of fixed width.
std::optional<Cut> cutAt(std::string_view text, std::size_t sliceBytes) {
    const auto chunks = quotrix::splitIntoChunks(text, "000000", sliceBytes);
    const auto total = static_cast<std::int64_t>(chunks.size());
    if (total > quotrix::maxChunkTotal)
        return std::nullopt;
    // The longest text decides the symbol size for the whole set. With several chunks it is
    // measured with its frame, which takes up room in the code too.
    std::size_t largest = text.size();
    if (total > 1) {
        largest = 0;
        for (const quotrix::PairingChunk& chunk : chunks)
            largest = std::max(largest, quotrix::framedText(chunk).size());
    }
    const std::optional<int> modules = QRRenderer::symbolModules(largest);
    if (!modules)
        return std::nullopt;
    // A 57-module symbol gives a side of 57 + 2 × 2 = 61 cells.
    return Cut{sliceBytes, total, *modules + 2 * quietZone, *modules};
}

} // namespace

// Tries the largest slice size first, then searches by halving between the smallest cut and the
// sizes that still give several codes. The search relies on `fits` holding for smaller slices
// whenever it holds for larger ones.
std::optional<Cut> largestFittingCut(std::string_view text,
                                     const std::function<bool(int, std::int64_t)>& fits) {
    auto fitting = [&](std::size_t sliceBytes) -> std::optional<Cut> {
        std::optional<Cut> cut = cutAt(text, sliceBytes);
        if (cut && fits(cut->side, cut->total))
            return cut;
        return std::nullopt;
    };
    if (auto whole = fitting(quotrix::maxSliceBytes))
        return whole;
    // Below the slice size that makes one code, larger slices only make larger codes.
    std::size_t high = std::min(quotrix::maxSliceBytes, std::max<std::size_t>(text.size(), 2) - 1);
    const std::optional<Cut> smallest = smallestCut(text);
    std::optional<Cut> best =
        smallest && smallest->sliceBytes <= high ? fitting(smallest->sliceBytes) : std::nullopt;
    if (!best)
        return std::nullopt;
    // `best` fits throughout, and sizes above `high` are ruled out. The middle rounds up so that
    // the range shrinks: with 10 and 11 it tests 11, where rounding down would test 10 forever.
    while (best->sliceBytes < high) {
        const std::size_t middle = best->sliceBytes + (high - best->sliceBytes + 1) / 2;
        if (auto cut = fitting(middle))
            best = cut;
        else
            high = middle - 1;
    }
    return best;
}

// Halves the range to the first slice size that stays within the code limit. For 1000 bytes in
// full slices, 31 bytes need 33 codes and 32 bytes need 32, so 32 is chosen.
std::optional<Cut> smallestCut(std::string_view text) {
    std::size_t low = 1;
    for (std::size_t high = quotrix::maxSliceBytes; low < high;) {
        const std::size_t middle = low + (high - low) / 2;
        if (quotrix::splitIntoChunks(text, "000000", middle).size() <=
            static_cast<std::size_t>(quotrix::maxChunkTotal))
            high = middle;
        else
            low = middle + 1;
    }
    // When even the maximum slice size gives too many codes, `low` ends there untested, and
    // cutAt() returns no value.
    return cutAt(text, low);
}

// Finds the symbol's corner, measures its finder pattern to estimate the scale, rounds to a legal
// symbol size, then samples the centre of each module.
std::optional<ModuleGrid> moduleGrid(const QImage& image) {
    if (image.isNull() || image.width() != image.height())
        return std::nullopt;
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    const int side = grey.width();
    // Image rows may be padded, so pixels are reached through their scan line, not by one running
    // offset.
    auto dark = [&grey](int x, int y) { return grey.constScanLine(y)[x] < 128; };

    // The renderer's quiet zone is square, so the first dark pixel is the finder's corner.
    int margin = -1;
    for (int d = 0; d < side && margin < 0; ++d) {
        if (dark(d, d))
            margin = d;
    }
    // Refuses a diagonal without dark pixels (-1), a code touching the edge (0) and a margin that
    // leaves no room for a symbol.
    if (margin <= 0 || 2 * margin >= side)
        return std::nullopt;
    // The finder's top edge is seven dark modules followed by a light one, so this run of dark
    // pixels is seven modules long.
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

    // Recomputed over the full width, which is more exact than the estimate from seven modules.
    const double scale = static_cast<double>(raster) / modules;
    ModuleGrid grid;
    grid.side = modules + 2 * quietZone;
    // Starts all light; the loop writes inside the border, so the quiet zone stays light.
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
    // Rounded up, as an odd side leaves a last row with one module line: 61 modules take 31 rows.
    return (grid.side + 1) / 2;
}

int largestSide(const std::vector<ModuleGrid>& grids) {
    int side = 0;
    for (const ModuleGrid& grid : grids)
        side = std::max(side, columnsNeeded(grid));
    return side;
}

std::vector<std::string> halfBlockRows(const ModuleGrid& grid) {
    std::vector<std::string> rows;
    for (int y = 0; y < grid.side; y += 2) {
        std::string row;
        // Matches neither colour, so the first cell writes both. That is needed in each row
        // because the previous one ended with a reset.
        int foreground = -1; // 0 light, 1 dark: colours are only written when they change
        int background = -1;
        for (int x = 0; x < grid.side; ++x) {
            const int top = grid.isDark(x, y) ? 1 : 0;
            // Below the last line of an odd grid there is no module; light continues the border.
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
