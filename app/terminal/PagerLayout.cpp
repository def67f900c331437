/*
 * Lays out the pairing pager as rows of text that fit a terminal. pagerScreen picks the state to
 * show (expired, no code, nothing to draw, code fits, code too big), gathers its paragraphs and
 * sends them through compose with a code, or through composeText without one. Whether a code fits
 * is decided by place on the texts of widestPagerTexts, not on those of the moment, so the layout
 * holds still while the countdown and counts change. Measuring and drawing go through the same
 * wrapped helper, so the rows counted are the rows drawn. Nothing is kept between calls.
 */
#include "app/terminal/PagerLayout.h"

#include "app/flow/PairingCodes.h"
#include "app/terminal/TerminalText.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace tandrel::PagerLayout {
namespace {

// The labels come in a plain form and an "Enter/" form. keyLine picks between them, so that with
// two or more codes one label names Enter: next while it is suggested, done otherwise.
constexpr const char* nextKey = "Right/n next";
// While a code was never shown, Return walks to it; then it is "Done".
constexpr const char* suggestedNextKey = "Enter/Right/n next";
constexpr const char* previousKey = "Left/p previous";
constexpr const char* startAutoAdvanceKey = "a auto-advance";
constexpr const char* stopAutoAdvanceKey = "a stop auto-advance";
constexpr const char* redoKey = "r show a new one";
constexpr const char* suggestedRedoKey = "Enter/r show a new one";
constexpr const char* doneKey = "q done";
constexpr const char* suggestedDoneKey = "Enter/q done";
constexpr const char* closeAnywayKey = "q close anyway";
constexpr const char* keepShowingKey = "Enter show the next code";

// The pager's texts name the account, which comes from outside.
std::string utf8(const QString& value) {
    // Escaping comes before any width is measured, so wrapping, eliding and drawing all work on
    // the same characters.
    return TerminalText::escaped(value.toStdString());
}

// Paragraphs follow each other without a blank row; a caller that wants one adds it, as
// besideLines does.
std::vector<std::string> wrapped(const std::vector<Paragraph>& paragraphs, int width) {
    std::vector<std::string> lines;
    for (const Paragraph& paragraph : paragraphs) {
        for (std::string& line : TerminalText::wrapItems(paragraph, width))
            lines.push_back(std::move(line));
    }
    return lines;
}

int codeRowCount(int side) {
    // A terminal row shows two module rows as half blocks. Adding 1 rounds up, so an odd side
    // keeps its last module row: 45 gives 23, 44 gives 22.
    return (side + 1) / 2;
}

// Rows of the texts beside a code: those above, a blank row, those below.
std::vector<std::string> besideLines(const Texts& texts, int width) {
    std::vector<std::string> lines = wrapped(texts.above, width);
    // The blank row separates two groups, so it is left out when there is nothing below. It counts
    // towards the height that besideRows reports.
    if (!texts.below.empty()) {
        lines.emplace_back();
        for (std::string& line : wrapped(texts.below, width))
            lines.push_back(std::move(line));
    }
    return lines;
}

int stackedRows(int side, const Texts& texts, int columns) {
    // Must add up what compose stacks: the upper texts, the code, the lower texts, with no row
    // between them. A spacer added there has to be counted here too, or the last rows would be
    // cut.
    return static_cast<int>(wrapped(texts.above, columns).size()) + codeRowCount(side) +
           static_cast<int>(wrapped(texts.below, columns).size());
}

int besideRows(int side, const Texts& texts, int textColumns) {
    // Code and texts share their rows, so the taller of the two sets the height: a 23-row code
    // beside 9 lines of text needs 23 rows.
    return std::max(codeRowCount(side), static_cast<int>(besideLines(texts, textColumns).size()));
}

// The heading, with the account line after it where the row has room for it; never a row more.
Paragraph headingRow(const PairingViewModel& pager, int width) {
    const std::string heading = utf8(pager.heading());
    const std::string account = utf8(pager.accountLine());
    const std::string separator = " \u00B7 ";
    const int room =
        width - TerminalText::displayWidth(heading) - TerminalText::displayWidth(separator);
    // Narrower than this, the account's name would be mostly an ellipsis.
    constexpr int narrowestAccount = 16;
    // A name needs its own width or 16 cells, whichever is less. With 10 cells of room a 9-cell
    // name is shown whole, and a 30-cell name is dropped; with 20 cells of room that long name is
    // elided to 20. A negative room drops the name as well.
    if (account.empty() || room < std::min(narrowestAccount, TerminalText::displayWidth(account)))
        return {heading};
    return {heading + separator + TerminalText::elide(account, room)};
}

} // namespace

std::optional<Placement> place(int side, const Texts& texts, TerminalScreen::Size size) {
    // Stacked is tried first and wins when both arrangements fit. The texts may use the full
    // terminal width here, even where the code is narrower.
    if (side <= size.columns && stackedRows(side, texts, size.columns) <= size.rows)
        return Placement{Arrangement::stacked, size.columns};
    // With 100 columns and a side of 45, the texts get 100 - 45 - 2 = 53 columns. In a terminal
    // narrower than the code this is negative, which the minimum of 20 on the next line rejects
    // before anything is wrapped to it.
    const int textColumns = size.columns - side - gap;
    if (textColumns >= narrowestTextBeside && besideRows(side, texts, textColumns) <= size.rows)
        return Placement{Arrangement::beside, textColumns};
    return std::nullopt;
}

TerminalScreen::Size smallestTerminal(int side, const Texts& texts, TerminalScreen::Size current) {
    // Each candidate is taken at its least width: the texts wrap to the code's own width when
    // stacked, and to 20 columns when beside. For a side of 45 that means 45 and 67 columns.
    const TerminalScreen::Size stacked{side, stackedRows(side, texts, side)};
    const TerminalScreen::Size beside{side + gap + narrowestTextBeside,
                                      besideRows(side, texts, narrowestTextBeside)};
    // Counts just the columns and rows that are lacking; a surplus in one direction does not
    // offset the other. From 80 by 24, a need of 45 by 30 grows by 6 and a need of 67 by 25 by 1,
    // so beside is chosen.
    auto growth = [&current](TerminalScreen::Size size) {
        return std::max(0, size.columns - current.columns) + std::max(0, size.rows - current.rows);
    };
    auto cells = [](TerminalScreen::Size size) { return size.columns * size.rows; };
    if (growth(beside) != growth(stacked))
        return growth(beside) < growth(stacked) ? beside : stacked;
    // On equal growth the smaller area wins, and stacked wins if the areas are equal too.
    return cells(beside) < cells(stacked) ? beside : stacked;
}

std::vector<std::string> compose(const std::vector<std::string>& codeRows, int side,
                                 const Texts& texts, Placement placement,
                                 TerminalScreen::Size size) {
    std::vector<std::string> rows;
    if (placement.arrangement == Arrangement::stacked) {
        rows = wrapped(texts.above, placement.textColumns);
        rows.insert(rows.end(), codeRows.begin(), codeRows.end());
        for (std::string& line : wrapped(texts.below, placement.textColumns))
            rows.push_back(std::move(line));
    } else {
        const std::vector<std::string> lines = besideLines(texts, placement.textColumns);
        const std::string blankCode(static_cast<std::size_t>(side), ' ');
        const std::string spacing(static_cast<std::size_t>(gap), ' ');
        // Runs to the end of the longer column. Blank cells stand in for code rows that have run
        // out, so the later texts stay in their column; a row past the last text ends with the
        // code.
        for (std::size_t i = 0; i < std::max(codeRows.size(), lines.size()); ++i) {
            std::string row = i < codeRows.size() ? codeRows[i] : blankCode;
            if (i < lines.size())
                row += spacing + lines[i];
            rows.push_back(std::move(row));
        }
    }
    // The cut takes rows from the end, so the heading is the last thing to go. The clamp to 0
    // keeps a negative row count from turning into a huge unsigned size.
    if (static_cast<int>(rows.size()) > size.rows)
        rows.resize(static_cast<std::size_t>(std::max(size.rows, 0)));
    return rows;
}

std::vector<std::string> composeText(const std::vector<Paragraph>& paragraphs,
                                     TerminalScreen::Size size) {
    std::vector<std::string> rows = wrapped(paragraphs, size.columns);
    if (static_cast<int>(rows.size()) > size.rows)
        rows.resize(static_cast<std::size_t>(std::max(size.rows, 0)));
    return rows;
}

Texts widestPagerTexts(std::int64_t total, const std::string& usageSummary) {
    // The countdown is measured at the full lifetime, before any time has run off.
    const quotrix::Seconds lifetime(PairingCodes::lifetimeSeconds);
    Texts texts;
    texts.above = {{utf8(PairingViewModel::headingText())},
                   {utf8(PairingViewModel::instructionText(static_cast<std::size_t>(total)))}};
    if (!usageSummary.empty())
        texts.above.push_back({TerminalText::escaped(usageSummary)});
    const std::string countdown = utf8(PairingViewModel::countdownTextFor(lifetime));
    // The key line here names Enter twice, which keyLine does not do. Taking the longer form of
    // each key makes this line at least as wide as the one shown. The viewed text is the longer of
    // the forms for 1 and for the whole total, since the wording may differ.
    if (total >= 2) {
        texts.below = {
            {utf8(PairingViewModel::positionTextFor(total, total)),
             utf8(std::max(PairingViewModel::viewedTextFor(1, total),
                           PairingViewModel::viewedTextFor(static_cast<std::size_t>(total), total),
                           [](const QString& a, const QString& b) { return a.size() < b.size(); })),
             countdown},
            {suggestedNextKey, previousKey, stopAutoAdvanceKey, redoKey, suggestedDoneKey}};
    } else {
        texts.below = {{countdown}, {redoKey, suggestedDoneKey}};
    }
    return texts;
}

namespace {

// The keys the pager takes now, the one Enter presses among them.
Paragraph keyLine(const PairingViewModel& pager, std::int64_t total, bool autoAdvancing) {
    Paragraph keys;
    if (total >= 2) {
        if (pager.nextEnabled() || pager.nextIsSuggested())
            keys.emplace_back(pager.nextIsSuggested() ? suggestedNextKey : nextKey);
        if (pager.previousEnabled())
            keys.emplace_back(previousKey);
        keys.emplace_back(autoAdvancing ? stopAutoAdvanceKey : startAutoAdvanceKey);
    }
    keys.emplace_back(redoKey);
    // Uses the same test as the next key above, so Enter moves from next to done once no next code
    // is suggested.
    keys.emplace_back(pager.nextIsSuggested() ? doneKey : suggestedDoneKey);
    return keys;
}

// No code of the set fits: what the smallest set would need.
std::string tooSmallMessage(TerminalScreen::Size size,
                            const std::optional<TerminalQR::Cut>& smallest,
                            const std::string& summary) {
    const std::string message = "This terminal is " + std::to_string(size.columns) + " \u00D7 " +
                                std::to_string(size.rows) + "; ";
    if (!smallest)
        return message + "the code does not fit. Use --png DIR.";
    // The texts are measured with the total of this smallest cut, not of the set on display,
    // because the position and viewed texts carry that number.
    const TerminalScreen::Size needed =
        smallestTerminal(smallest->side, widestPagerTexts(smallest->total, summary), size);
    return message + "the code needs at least " + std::to_string(needed.columns) + " columns and " +
           std::to_string(needed.rows) + " rows. Enlarge the window, or use --png DIR.";
}

} // namespace

std::vector<std::string>
pagerScreen(const PairingViewModel& pager, const std::vector<TerminalQR::ModuleGrid>& grids,
            bool autoAdvancing, const std::function<std::optional<TerminalQR::Cut>()>& smallestCut,
            TerminalScreen::Size size, const std::string& hint) {
    const Paragraph heading = headingRow(pager, size.columns);
    // Kept unescaped, because widestPagerTexts escapes it itself; each use in this function
    // escapes its own copy.
    const std::string summary = pager.usageSummary().toStdString();
    if (pager.expired()) {
        return composeText({heading, {utf8(pager.expiredNotice())}, {suggestedRedoKey, doneKey}},
                           size);
    }
    if (!pager.hasCode())
        return composeText({heading, {redoKey, doneKey}}, size);

    const auto total = static_cast<std::int64_t>(pager.session().codes.size());
    Texts texts;
    texts.above = {heading, {utf8(pager.instruction())}};
    if (!summary.empty())
        texts.above.push_back({TerminalText::escaped(summary)});
    Paragraph status;
    if (pager.showsPagerRow())
        status = {utf8(pager.positionText()), utf8(pager.viewedText())};
    status.push_back(utf8(pager.countdownText()));
    texts.below = {status, keyLine(pager, total, autoAdvancing)};
    // The question takes the place of the key line, while the position and countdown stay visible.
    if (pager.asksToClose())
        texts.below = {status, {utf8(pager.closeQuestion())}, {closeAnywayKey, keepShowingKey}};

    if (grids.empty()) {
        return composeText({heading,
                            {"The code cannot be drawn here; use --png DIR."},
                            status,
                            {redoKey, doneKey}},
                           size);
    }
    // The largest code of the set decides the fit, so going from one code to the next does not
    // change the arrangement.
    const int side = TerminalQR::largestSide(grids);
    const Texts widest = widestPagerTexts(total, summary);
    if (const auto placement = place(side, widest, size)) {
        Texts hinted = widest;
        hinted.below.push_back({TerminalText::escaped(hint)});
        // The hint is added if the widest texts plus the hint still get the very same placement.
        // It therefore cannot push the code from stacked to beside, or off the screen.
        if (!hint.empty() && place(side, hinted, size) == placement)
            texts.below.push_back({TerminalText::escaped(hint)});
        // The grids are known not to be empty here, so the upper bound is at least 0 and the index
        // stays inside them.
        const TerminalQR::ModuleGrid& grid = grids[static_cast<std::size_t>(
            std::clamp(pager.currentIndex(), 0, static_cast<int>(grids.size()) - 1))];
        std::vector<std::string> codeRows = TerminalQR::halfBlockRows(grid);
        // A smaller last code keeps the texts where the others have them.
        for (std::string& row : codeRows)
            row += std::string(static_cast<std::size_t>(side - grid.side), ' ');
        // The first heading was fitted to the whole terminal. Beside a code the column is
        // narrower, and the account's name has to be elided again, or the heading would wrap onto
        // a second row.
        texts.above.front() = headingRow(pager, placement->textColumns);
        return compose(codeRows, side, texts, *placement, size);
    }

    // smallestCut is called on this path alone, so the smallest codes are not worked out while the
    // current ones fit.
    return composeText({heading,
                        {utf8(pager.instruction())},
                        {tooSmallMessage(size, smallestCut(), summary)},
                        status,
                        {redoKey, doneKey}},
                       size);
}

} // namespace tandrel::PagerLayout
