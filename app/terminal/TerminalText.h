#pragma once

#include <string>
#include <string_view>
#include <vector>

// Plain text laid out in terminal cells: widths, wrapping at word boundaries and eliding.
// Texts are UTF-8; they are cut only between user-perceived characters.
namespace tandrel::TerminalText {

// Cells `text` takes: wide characters count two, combining marks none, escape sequences
// (colours, cursor moves) nothing.
int displayWidth(std::string_view text);

// `text` in lines of at most `width` cells, broken at spaces; a word wider than a line is cut
// where the line ends. Line breaks in `text` are kept; an empty text is one empty line.
std::vector<std::string> wrap(std::string_view text, int width);

// `items` joined with " · " in lines of at most `width` cells, each line holding whole items
// where they fit (an item wider than a line is wrapped on its own lines).
std::vector<std::string> wrapItems(const std::vector<std::string>& items, int width);

// `text` cut to `width` cells with "…" as its last cell when it was longer.
std::string elide(std::string_view text, int width);

// `text` followed by spaces up to `width` cells.
std::string padded(std::string_view text, int width);

// `text` from outside made safe to print: control characters (C0 other than line feed and tab,
// DEL, C1) and bytes that are not UTF-8 written as "\x1b", C1 as "\u009b", so the text cannot
// move the cursor, clear the screen, set the title or write the clipboard.
std::string escaped(std::string_view text);

} // namespace tandrel::TerminalText
