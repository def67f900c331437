#pragma once

#include "app/pairing/QRBitmap.h"
#include "app/terminal/TerminalQR.h"

#include <QImage>
#include <optional>
#include <string>
#include <string_view>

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

} // namespace tandrel::test
