#include "TerminalTestSupport.h"

#include <vector>

namespace tandrel::test {
namespace {

struct Cell {
    bool topDark = false;
    bool bottomDark = false;
};

// The cells of one output line, or no value when it holds anything but "▀" cells.
std::optional<std::vector<Cell>> halfBlockCells(std::string_view line) {
    std::vector<Cell> cells;
    int foreground = -1;
    int background = -1;
    std::size_t at = 0;
    while (at < line.size()) {
        if (line[at] == '\x1b' && at + 1 < line.size() && line[at + 1] == '[') {
            std::size_t end = at + 2;
            while (end < line.size() && !(line[end] >= 0x40 && line[end] <= 0x7E))
                ++end;
            if (end < line.size() && line[end] == 'm') {
                const std::string_view parameters = line.substr(at + 2, end - at - 2);
                if (parameters == "38;5;16")
                    foreground = 1;
                else if (parameters == "38;5;231")
                    foreground = 0;
                else if (parameters == "48;5;16")
                    background = 1;
                else if (parameters == "48;5;231")
                    background = 0;
                else if (parameters == "0" || parameters.empty())
                    foreground = background = -1;
            }
            at = end + 1;
            continue;
        }
        if (line.substr(at, 3) == "\u2580") {
            if (foreground < 0 || background < 0)
                return std::nullopt; // a cell in the terminal's own colours
            cells.push_back({foreground == 1, background == 1});
            at += 3;
            continue;
        }
        if (line[at] == '\r') {
            ++at;
            continue;
        }
        return std::nullopt;
    }
    if (cells.empty())
        return std::nullopt;
    return cells;
}

} // namespace

QImage toQImage(const QRBitmap& bitmap) {
    return QImage(bitmap.data(), bitmap.width(), bitmap.height(),
                  static_cast<qsizetype>(bitmap.stride()), QImage::Format_Grayscale8)
        .copy();
}

std::optional<TerminalQR::ModuleGrid> readDrawnCode(std::string_view output) {
    std::vector<std::vector<Cell>> block;
    std::vector<std::vector<Cell>> lastBlock;
    std::size_t start = 0;
    while (start <= output.size()) {
        const std::size_t end = std::min(output.find('\n', start), output.size());
        if (auto cells = halfBlockCells(output.substr(start, end - start))) {
            block.push_back(std::move(*cells));
        } else if (!block.empty()) {
            lastBlock = std::move(block);
            block.clear();
        }
        start = end + 1;
    }
    if (!block.empty())
        lastBlock = std::move(block);
    if (lastBlock.empty())
        return std::nullopt;
    TerminalQR::ModuleGrid grid;
    grid.side = static_cast<int>(lastBlock.front().size());
    if (static_cast<int>(lastBlock.size()) != (grid.side + 1) / 2)
        return std::nullopt;
    grid.dark.assign(static_cast<std::size_t>(grid.side * grid.side), false);
    for (std::size_t row = 0; row < lastBlock.size(); ++row) {
        if (static_cast<int>(lastBlock[row].size()) != grid.side)
            return std::nullopt;
        for (int x = 0; x < grid.side; ++x) {
            const auto y = static_cast<int>(2 * row);
            grid.dark[static_cast<std::size_t>(y * grid.side + x)] = lastBlock[row][x].topDark;
            if (y + 1 < grid.side)
                grid.dark[static_cast<std::size_t>((y + 1) * grid.side + x)] =
                    lastBlock[row][x].bottomDark;
        }
    }
    return grid;
}

QImage gridImage(const TerminalQR::ModuleGrid& grid, int pixelsPerModule) {
    const int side = grid.side * pixelsPerModule;
    QImage image(side, side, QImage::Format_Grayscale8);
    for (int y = 0; y < side; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < side; ++x)
            row[x] = grid.isDark(x / pixelsPerModule, y / pixelsPerModule) ? 0 : 255;
    }
    return image;
}

} // namespace tandrel::test
