/*
 * Recovers the modules of a drawn QR code in two ways: by parsing colour escapes in raw output, or
 * by letting libvterm interpret the output and inspecting the resulting screen cells. Both give
 * the same row-major grid, in which text row r holds module rows 2r and 2r + 1. Image helpers sit
 * at either end, turning a rendered bitmap into a Qt image and a grid into pixels for a decoder.
 * The emulator has to be fed before its screen is read, and its stored size bounds each scan.
 */
#include "TerminalTestSupport.h"

#include <vector>
#include <vterm.h>

namespace tandrel::test {
namespace {

struct Cell {
    bool topDark = false;
    bool bottomDark = false;
};

// The cells of one output line, or no value when it holds anything but "▀" cells.
std::optional<std::vector<Cell>> halfBlockCells(std::string_view line) {
    std::vector<Cell> cells;
    // -1 means not set, 0 light and 1 dark. Colours carry over from cell to cell but start unset
    // on each line, so a row that relies on the previous row's colours gives no value.
    int foreground = -1;
    int background = -1;
    std::size_t at = 0;
    while (at < line.size()) {
        if (line[at] == '\x1b' && at + 1 < line.size() && line[at + 1] == '[') {
            // Skips to the final byte of the escape sequence, which lies in 0x40 to 0x7E.
            // Sequences ending in something other than 'm' are passed over without effect.
            std::size_t end = at + 2;
            while (end < line.size() && !(line[end] >= 0x40 && line[end] <= 0x7E))
                ++end;
            if (end < line.size() && line[end] == 'm') {
                // The whole parameter string is compared, so a combined "38;5;16;48;5;231" matches
                // nothing and leaves both colours as they were.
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
            // For an unterminated sequence, end equals the line size and this steps one past it,
            // which ends the loop.
            at = end + 1;
            continue;
        }
        // The block character is three bytes in UTF-8, hence the step of 3 below.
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

// QImage built on an outside buffer refers to it without owning it; the deep copy lets the result
// outlive the bitmap. The stride is passed because rows may be wider than their pixels.
QImage toQImage(const QRBitmap& bitmap) {
    return QImage(bitmap.data(), bitmap.width(), bitmap.height(),
                  static_cast<qsizetype>(bitmap.stride()), QImage::Format_Grayscale8)
        .copy();
}

std::optional<TerminalQR::ModuleGrid> readDrawnCode(std::string_view output) {
    std::vector<std::vector<Cell>> block;
    std::vector<std::vector<Cell>> lastBlock;
    std::size_t start = 0;
    // The bound is inclusive and a missing line feed is clamped to the size, so a last line
    // without one is still read. The next start is then size + 1, which stops the loop.
    while (start <= output.size()) {
        const std::size_t end = std::min(output.find('\n', start), output.size());
        if (auto cells = halfBlockCells(output.substr(start, end - start))) {
            block.push_back(std::move(*cells));
        } else if (!block.empty()) {
            lastBlock = std::move(block);
            // A moved-from vector has an unspecified content, so it is emptied before the next
            // block is collected.
            block.clear();
        }
        start = end + 1;
    }
    // A block that runs up to the end of the output has had no other line to close it.
    if (!block.empty())
        lastBlock = std::move(block);
    if (lastBlock.empty())
        return std::nullopt;
    TerminalQR::ModuleGrid grid;
    grid.side = static_cast<int>(lastBlock.front().size());
    // A width of 29 cells calls for 15 rows. Two such codes with no other line between them form
    // one block of 30 rows and are rejected.
    if (static_cast<int>(lastBlock.size()) != (grid.side + 1) / 2)
        return std::nullopt;
    grid.dark.assign(static_cast<std::size_t>(grid.side * grid.side), false);
    for (std::size_t row = 0; row < lastBlock.size(); ++row) {
        if (static_cast<int>(lastBlock[row].size()) != grid.side)
            return std::nullopt;
        for (int x = 0; x < grid.side; ++x) {
            const auto y = static_cast<int>(2 * row);
            grid.dark[static_cast<std::size_t>(y * grid.side + x)] = lastBlock[row][x].topDark;
            // With an odd side the last lower half lies outside the grid: for side 29, row 14
            // gives y = 28, and module row 29 does not exist.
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
        // Each row is fetched separately because QImage pads its scan lines to four-byte
        // boundaries.
        uchar* row = image.scanLine(y);
        for (int x = 0; x < side; ++x)
            row[x] = grid.isDark(x / pixelsPerModule, y / pixelsPerModule) ? 0 : 255;
    }
    return image;
}

namespace {

std::string utf8Of(std::uint32_t codepoint) {
    std::string out;
    if (codepoint < 0x80) {
        out += static_cast<char>(codepoint);
    } else if (codepoint < 0x800) {
        out += static_cast<char>(0xC0 | (codepoint >> 6));
        out += static_cast<char>(0x80 | (codepoint & 0x3F));
    } else if (codepoint < 0x10000) {
        // For example, 0x2580 becomes the bytes E2 96 80.
        out += static_cast<char>(0xE0 | (codepoint >> 12));
        out += static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codepoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codepoint >> 18));
        out += static_cast<char>(0x80 | ((codepoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codepoint & 0x3F));
    }
    return out;
}

// Whether the cell is "▀" in explicit colours; `topDark` and `bottomDark` say how it looks.
bool codeCell(VTermScreen* screen, int row, int column, bool& topDark, bool& bottomDark) {
    VTermScreenCell cell{};
    if (!vterm_screen_get_cell(screen, VTermPos{row, column}, &cell) || cell.chars[0] != 0x2580)
        return false;
    // How default colours look depends on the terminal's theme, so such a cell can't count as dark
    // or light.
    if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) || VTERM_COLOR_IS_DEFAULT_BG(&cell.bg))
        return false;
    // Takes the colour by value because the conversion overwrites it in place. The limit is a
    // channel sum of 384, an average of 128.
    auto dark = [screen](VTermColor colour) {
        vterm_screen_convert_color_to_rgb(screen, &colour);
        return colour.rgb.red + colour.rgb.green + colour.rgb.blue < 3 * 128;
    };
    // Reverse video swaps foreground and background on display, so the halves swap too.
    topDark = cell.attrs.reverse ? dark(cell.bg) : dark(cell.fg);
    bottomDark = cell.attrs.reverse ? dark(cell.fg) : dark(cell.bg);
    return true;
}

} // namespace

EmulatedTerminal::EmulatedTerminal(int columns, int rows) : columns_(columns), rows_(rows) {
    // libvterm takes rows first, the opposite of this constructor's order.
    vterm_ = vterm_new(rows, columns);
    vterm_set_utf8(vterm_, 1);
    VTermScreen* screen = vterm_obtain_screen(vterm_);
    // Without an alternate buffer, a program that switches screens would draw over the main one.
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
}

EmulatedTerminal::~EmulatedTerminal() {
    vterm_free(vterm_);
}

void EmulatedTerminal::feed(std::string_view bytes) {
    vterm_input_write(vterm_, bytes.data(), bytes.size());
}

void EmulatedTerminal::resize(int columns, int rows) {
    // The stored size must change together with the emulator's, since the readers below loop over
    // it.
    columns_ = columns;
    rows_ = rows;
    vterm_set_size(vterm_, rows, columns);
}

std::vector<std::string> EmulatedTerminal::lines() const {
    VTermScreen* screen = vterm_obtain_screen(vterm_);
    std::vector<std::string> result;
    for (int row = 0; row < rows_; ++row) {
        std::string line;
        for (int column = 0; column < columns_;) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
            if (cell.chars[0] == 0)
                line += ' ';
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
                line += utf8Of(cell.chars[i]);
            // A double-width character covers two columns, so its second cell is skipped. The
            // fallback of 1 keeps the loop moving.
            column += cell.width > 0 ? cell.width : 1;
        }
        // On a blank row the search returns npos, and npos + 1 wraps to 0, so the whole line is
        // erased.
        line.erase(line.find_last_not_of(' ') + 1);
        result.push_back(std::move(line));
    }
    return result;
}

std::string EmulatedTerminal::text() const {
    std::string text;
    for (const std::string& line : lines())
        text += line + "\n";
    return text;
}

std::optional<std::pair<int, int>> EmulatedTerminal::codeOrigin() const {
    VTermScreen* screen = vterm_obtain_screen(vterm_);
    bool top = false;
    bool bottom = false;
    for (int row = 0; row < rows_; ++row) {
        for (int column = 0; column < columns_; ++column) {
            if (codeCell(screen, row, column, top, bottom))
                return std::pair{row, column};
        }
    }
    return std::nullopt;
}

std::optional<TerminalQR::ModuleGrid> EmulatedTerminal::code() const {
    const auto origin = codeOrigin();
    if (!origin)
        return std::nullopt;
    VTermScreen* screen = vterm_obtain_screen(vterm_);
    const auto [firstRow, firstColumn] = *origin;
    bool top = false;
    bool bottom = false;
    int side = 0;
    // The first row's unbroken run of code cells sets the side, from which the height follows.
    while (firstColumn + side < columns_ &&
           codeCell(screen, firstRow, firstColumn + side, top, bottom))
        ++side;
    const int textRows = (side + 1) / 2;
    // A code 29 wide starting at row 12 of a 24-row screen would need 27 rows, so it counts as cut
    // off and gives no value.
    if (firstRow + textRows > rows_)
        return std::nullopt;
    TerminalQR::ModuleGrid grid;
    grid.side = side;
    grid.dark.assign(static_cast<std::size_t>(side * side), false);
    for (int row = 0; row < textRows; ++row) {
        for (int x = 0; x < side; ++x) {
            if (!codeCell(screen, firstRow + row, firstColumn + x, top, bottom))
                return std::nullopt;
            const int y = 2 * row;
            grid.dark[static_cast<std::size_t>(y * side + x)] = top;
            if (y + 1 < side)
                grid.dark[static_cast<std::size_t>((y + 1) * side + x)] = bottom;
        }
    }
    return grid;
}

} // namespace tandrel::test
