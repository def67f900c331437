/*
 * Lays out UTF-8 text in terminal cells and makes control characters visible. Widths build up from
 * user-perceived characters: `displayWidth` adds them up between escape sequences, and wrapping,
 * joining, eliding and padding compare such sums with the width asked for. The functions share no
 * state. Text from outside has to go through `escaped` before it is wrapped, as
 * `TerminalSteps::draw` does, because a raw escape sequence counts as no cells while its escaped
 * form takes several.
 */
#include "app/terminal/TerminalText.h"

#include "kit/UnicodeText.h"

#include <algorithm>
#include <utf8proc.h>

namespace tandrel::TerminalText {
namespace {

constexpr std::string_view itemSeparator = " \u00B7 ";
constexpr std::string_view ellipsis = "\u2026";

// The widest code point of a user-perceived character; a byte that is not UTF-8 takes a cell.
int clusterWidth(std::string_view cluster) {
    // The maximum is taken, not the sum: "e" with a combining accent has widths 1 and 0, so the
    // cluster takes one cell.
    int width = 0;
    std::size_t at = 0;
    while (at < cluster.size()) {
        utf8proc_int32_t codepoint = -1;
        const utf8proc_ssize_t length =
            utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(cluster.data() + at),
                             static_cast<utf8proc_ssize_t>(cluster.size() - at), &codepoint);
        // Nothing could be decoded here, so a single byte is stepped over; without that the loop
        // would not end.
        if (length <= 0) {
            width = std::max(width, 1);
            ++at;
            continue;
        }
        width = std::max(width, utf8proc_charwidth(codepoint));
        at += static_cast<std::size_t>(length);
    }
    return width;
}

// Length of the escape sequence starting at `at` (ESC, then CSI parameters up to the final
// byte, or one more byte).
std::size_t escapeLength(std::string_view text, std::size_t at) {
    if (at + 1 >= text.size())
        return text.size() - at;
    if (text[at + 1] != '[')
        return 2;
    std::size_t end = at + 2;
    // For "\x1b[31m" the scan starts at index 2, passes "3" and "1" and stops at "m", index 4,
    // which gives a length of 5.
    while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E))
        ++end;
    // Without a final byte `end` is already the text's size, and the minimum keeps the length
    // inside the text.
    return std::min(end + 1, text.size()) - at;
}

// Appends to `lines` one word-wrapped paragraph without line breaks. Words are what lies between
// single spaces, so runs of spaces (an indent) are kept, except where a line is broken.
void wrapParagraph(std::string_view paragraph, int width, std::vector<std::string>& lines) {
    std::string line;
    int lineWidth = 0;
    bool started = false; // the line holds a word, maybe the empty one before a leading space
    bool broken = false;  // a line of this paragraph has ended
    auto flush = [&] {
        lines.push_back(std::move(line));
        line.clear();
        lineWidth = 0;
        started = false;
        broken = true;
    };
    std::size_t at = 0;
    // `<=` allows one more, empty word at the end, so an empty paragraph still yields one empty
    // line and a trailing space is kept. An indent works the same way: "  ab" splits into "", ""
    // and "ab", which join again to "  ab".
    while (at <= paragraph.size()) {
        const std::size_t end = std::min(paragraph.find(' ', at), paragraph.size());
        const std::string_view word = paragraph.substr(at, end - at);
        at = end + 1;
        if (word.empty() && broken && !started)
            continue; // the spaces where a line was broken
        const int wordWidth = displayWidth(word);
        if (started && lineWidth + 1 + wordWidth <= width) {
            line += ' ';
            line += word;
            lineWidth += 1 + wordWidth;
            continue;
        }
        if (started) {
            flush();
            if (word.empty())
                continue;
        }
        if (wordWidth <= width) {
            line = std::string(word);
            lineWidth = wordWidth;
            started = true;
            continue;
        }
        // A word wider than a whole line is cut between clusters: "abcdefg" at width 3 gives "abc"
        // and "def", while "g" stays in `line` so that the next word can follow it.
        for (const std::string_view cluster : quotrix::UnicodeText::graphemeClusters(word)) {
            const int cells = clusterWidth(cluster);
            // A cluster wider than the line, such as a wide character at width 1, is placed alone
            // and sticks out; without the `lineWidth > 0` test an empty line would come before it.
            if (lineWidth > 0 && lineWidth + cells > width)
                flush();
            line += cluster;
            lineWidth += cells;
        }
        started = true;
    }
    if (started)
        flush();
}

} // namespace

int displayWidth(std::string_view text) {
    int width = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t escape = std::min(text.find('\x1b', at), text.size());
        for (const std::string_view cluster :
             quotrix::UnicodeText::graphemeClusters(text.substr(at, escape - at)))
            width += clusterWidth(cluster);
        at = escape < text.size() ? escape + escapeLength(text, escape) : escape;
    }
    return width;
}

std::vector<std::string> wrap(std::string_view text, int width) {
    width = std::max(width, 1);
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::size_t before = lines.size();
        wrapParagraph(text.substr(at, end - at), width, lines);
        if (lines.size() == before)
            lines.emplace_back();
        // A text that ends in a line break therefore ends in an empty line: "a\n" gives "a" and
        // "", and `TerminalSteps::draw` removes that last one.
        if (end >= text.size())
            break;
        at = end + 1;
    }
    return lines;
}

std::vector<std::string> wrapItems(const std::vector<std::string>& items, int width) {
    width = std::max(width, 1);
    const int separatorWidth = displayWidth(itemSeparator);
    std::vector<std::string> lines;
    std::string line;
    int lineWidth = 0;
    for (const std::string& item : items) {
        const int itemWidth = displayWidth(item);
        // The separator counts only between two items: "ab" and "cd" need 2 + 3 + 2 = 7 cells, so
        // they share a line at width 7 but not at width 6.
        if (lineWidth > 0 && lineWidth + separatorWidth + itemWidth <= width) {
            line += itemSeparator;
            line += item;
            lineWidth += separatorWidth + itemWidth;
            continue;
        }
        if (lineWidth > 0)
            lines.push_back(std::move(line));
        line.clear();
        lineWidth = 0;
        if (itemWidth <= width) {
            line = item;
            lineWidth = itemWidth;
            continue;
        }
        // The parts go straight to `lines` and `lineWidth` stays 0, so the next item starts a line
        // of its own instead of joining the last part.
        for (std::string& part : wrap(item, width))
            lines.push_back(std::move(part));
    }
    // An empty list of items still gives one empty line.
    if (lineWidth > 0 || lines.empty())
        lines.push_back(std::move(line));
    return lines;
}

std::string elide(std::string_view text, int width) {
    if (displayWidth(text) <= width)
        return std::string(text);
    std::string out;
    int used = 0;
    // Room for the ellipsis is set aside first: "abcdef" at width 4 leaves 3 cells and becomes
    // "abc…". If a wide character does not fit the last free cell, the result is narrower than
    // `width`.
    const int room = width - displayWidth(ellipsis);
    for (const std::string_view cluster : quotrix::UnicodeText::graphemeClusters(text)) {
        const int cells = clusterWidth(cluster);
        if (used + cells > room)
            break;
        out += cluster;
        used += cells;
    }
    return width > 0 ? out + std::string(ellipsis) : std::string();
}

// Text that is already wider comes back uncut; the lower bound of 0 keeps a negative difference
// from turning into a huge count.
std::string padded(std::string_view text, int width) {
    return std::string(text) +
           std::string(static_cast<std::size_t>(std::max(0, width - displayWidth(text))), ' ');
}

std::string escaped(std::string_view text) {
    static constexpr std::string_view hex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    const auto appendHex = [&](std::string_view prefix, unsigned value) {
        out.append(prefix).append(1, hex[(value >> 4) & 0xF]).append(1, hex[value & 0xF]);
    };
    std::size_t at = 0;
    while (at < text.size()) {
        utf8proc_int32_t codepoint = -1;
        const utf8proc_ssize_t length =
            utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                             static_cast<utf8proc_ssize_t>(text.size() - at), &codepoint);
        // Only the offending byte is written as hex, 0xff as "\xff", and decoding resumes at the
        // byte after it.
        if (length <= 0) {
            appendHex("\\x", static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        // The tests look at code points, not bytes: in valid UTF-8 a C1 character takes two bytes,
        // and the same byte values also occur inside ordinary letters.
        if ((codepoint < 0x20 && codepoint != '\n' && codepoint != '\t') || codepoint == 0x7F)
            appendHex("\\x", static_cast<unsigned>(codepoint));
        else if (codepoint >= 0x80 && codepoint <= 0x9F)
            appendHex("\\u00", static_cast<unsigned>(codepoint));
        else
            out.append(text.substr(at, static_cast<std::size_t>(length)));
        at += static_cast<std::size_t>(length);
    }
    return out;
}

} // namespace tandrel::TerminalText
