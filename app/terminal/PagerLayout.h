#pragma once

#include "app/flow/PairingViewModel.h"
#include "app/terminal/TerminalQR.h"
#include "app/terminal/TerminalScreen.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The pager's screen in a terminal of a given size: texts above and below the code, or beside it
// when the terminal is wide rather than tall. The heading is the first text, so it is on the
// first row whatever the arrangement; nothing is drawn past the last row.
namespace tandrel::PagerLayout {

// One paragraph: items joined with " · ", each kept on one line where it fits.
using Paragraph = std::vector<std::string>;

struct Texts {
    std::vector<Paragraph> above; // over the code, or first beside it
    std::vector<Paragraph> below; // under the code, or beside it after a blank row
};

enum class Arrangement { stacked, beside };

struct Placement {
    Arrangement arrangement = Arrangement::stacked;
    int textColumns = 0; // width the texts are wrapped to

    bool operator==(const Placement&) const = default;
};

// Blank columns between a code and the texts beside it, and the narrowest such texts.
inline constexpr int gap = 2;
inline constexpr int narrowestTextBeside = 20;

// Where a code `side` cells wide and (side + 1) / 2 rows high goes with `texts` in a terminal of
// `size`: stacked when that fits, else beside; no value when neither fits.
std::optional<Placement> place(int side, const Texts& texts, TerminalScreen::Size size);

// The smallest terminal that holds such a code and `texts`, of the two arrangements the one
// that needs `current` to grow the least.
TerminalScreen::Size smallestTerminal(int side, const Texts& texts, TerminalScreen::Size current);

// The rows of the screen: `codeRows` (each `side` cells wide) placed with the texts, cut to
// `size.rows` rows.
std::vector<std::string> compose(const std::vector<std::string>& codeRows, int side,
                                 const Texts& texts, Placement placement,
                                 TerminalScreen::Size size);

// The rows of a screen of text only: the paragraphs wrapped at the terminal's width, cut to its
// rows.
std::vector<std::string> composeText(const std::vector<Paragraph>& paragraphs,
                                     TerminalScreen::Size size);

// The pager's texts at their widest for a set of `total` codes, with what the phone will show
// (`usageSummary`, when known): what its codes must fit beside.
Texts widestPagerTexts(std::int64_t total, const std::string& usageSummary = {});

// The pager's screen: the heading (and the account being paired where its row has room), the
// instruction and what the phone will show, the current code of `grids` (one per code of the
// set) where the set's largest code fits, the position, viewed count and countdown, the keys that
// apply now, and `hint` last where it fits too. When no code of the set fits, the size of
// terminal that `smallestCut()` (the payload's smallest codes) needs; when the set has expired,
// the notice and its keys, without a countdown.
std::vector<std::string>
pagerScreen(const PairingViewModel& pager, const std::vector<TerminalQR::ModuleGrid>& grids,
            bool autoAdvancing, const std::function<std::optional<TerminalQR::Cut>()>& smallestCut,
            TerminalScreen::Size size, const std::string& hint = {});

} // namespace tandrel::PagerLayout
