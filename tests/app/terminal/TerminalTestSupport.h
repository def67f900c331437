#pragma once

#include "app/pairing/QRBitmap.h"
#include "app/terminal/TerminalQR.h"

#include <QImage>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;

namespace tandrel::test {

// The renderer's bitmap as a Qt image (a copy).
QImage toQImage(const QRBitmap& bitmap);

// Reads the QR code drawn in terminal output back into modules, the way a person sees it: the
// last run of rows made of "▀" cells, each cell's foreground the upper module and background
// the lower one, as set by the most recent colour escape codes (256-colour 16 dark, 231 light).
// No value when the output holds no such rows.
std::optional<TerminalQR::ModuleGrid> readDrawnCode(std::string_view output);

// A grid drawn as a bitmap, `pixelsPerModule` pixels per module, for a QR decoder to read.
QImage gridImage(const TerminalQR::ModuleGrid& grid, int pixelsPerModule);

// A terminal emulator (libvterm, xterm's behaviour) fed with a program's output: what the
// screen shows, row by row and cell by cell, after cursor moves, erasing and scrolling.
class EmulatedTerminal {
public:
    EmulatedTerminal(int columns, int rows);
    ~EmulatedTerminal();
    EmulatedTerminal(const EmulatedTerminal&) = delete;
    EmulatedTerminal& operator=(const EmulatedTerminal&) = delete;

    void feed(std::string_view bytes);
    void resize(int columns, int rows);
    int columns() const { return columns_; }
    int rows() const { return rows_; }

    // The characters of each row, without trailing blanks.
    std::vector<std::string> lines() const;
    // All rows joined with line feeds.
    std::string text() const;
    // The QR code on the screen as a person sees it: the rectangle of "▀" cells whose two
    // halves have explicit colours (dark below half brightness), starting at the top-left one.
    std::optional<TerminalQR::ModuleGrid> code() const;
    // Where that code's top-left cell is: {row, column}.
    std::optional<std::pair<int, int>> codeOrigin() const;

private:
    ::VTerm* vterm_ = nullptr;
    int columns_;
    int rows_;
};

} // namespace tandrel::test
