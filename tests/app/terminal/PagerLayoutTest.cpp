// Text and code layout of the terminal pager: wrapping, the key lines, the size message, and
// how many codes a payload takes in common terminal sizes.

#include "app/terminal/PagerLayout.h"

#include "TerminalTestSupport.h"
#include "app/pairing/QRRenderer.h"
#include "app/terminal/TerminalText.h"
#include "kit/UnicodeText.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sstream>

namespace tandrel {
namespace {

using tandrel::test::PrintTo;

using namespace std::chrono_literals;
using TerminalText::displayWidth;

// The width counts terminal cells, not bytes or characters, which matters for the row with wide
// characters.
struct WrapCase {
    std::string name;
    std::string text;
    int width;
    std::vector<std::string> lines;
};

class Wrapping : public ::testing::TestWithParam<WrapCase> {};

TEST_P(Wrapping, BreaksAtSpacesAndCutsOnlyWordsWiderThanALine) {
    const WrapCase& c = GetParam();
    const std::vector<std::string> lines = TerminalText::wrap(c.text, c.width);
    EXPECT_EQ(lines, c.lines);
    for (const std::string& line : lines)
        EXPECT_LE(displayWidth(line), c.width) << line;
}

// In the first row "Enlarge the" takes 11 of 12 cells, so "window," moves down. A word wider than
// the line is cut at the width: the 15 characters of the path become 8 and 7, and "ok" no longer
// fits after the second part. The indented row fills exactly 17 cells; its leading spaces stay,
// while both spaces at the break go. Wide characters take two cells each, so a width of 5 holds
// two of them. Empty text gives one empty line, not an empty list.
INSTANTIATE_TEST_SUITE_P(
    Texts, Wrapping,
    ::testing::Values(
        WrapCase{.name = "WordsStayWhole",
                 .text = "Enlarge the window, or use --png DIR.",
                 .width = 12,
                 .lines = {"Enlarge the", "window, or", "use --png", "DIR."}},
        WrapCase{.name = "ExactFit", .text = "abc def", .width = 7, .lines = {"abc def"}},
        WrapCase{.name = "LongWordIsCut",
                 .text = "see /very/long/path ok",
                 .width = 8,
                 .lines = {"see", "/very/lo", "ng/path", "ok"}},
        WrapCase{.name = "LineBreaksKept", .text = "a\n\nb", .width = 5, .lines = {"a", "", "b"}},
        WrapCase{.name = "IndentKeptSpacesAtABreakDropped",
                 .text = "   \u25B6 Verifying it  still works",
                 .width = 17,
                 .lines = {"   \u25B6 Verifying it", "still works"}},
        WrapCase{.name = "WideCharactersTakeTwoCells",
                 .text = "\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8",
                 .width = 5,
                 .lines = {"\u65E5\u672C", "\u8A9E\u306E", "\u30C6\u30AD", "\u30B9\u30C8"}},
        WrapCase{.name = "Empty", .text = "", .width = 10, .lines = {""}}),
    tandrel::test::RowName());

TEST(TerminalTextItems, KeysStayWholeAndElidingKeepsTheWidth) {
    const std::vector<std::string> keys{"Right/n next", "Left/p previous", "r show a new one",
                                        "q done"};
    // The first two items take 12 + 3 + 15 = 30 of 34 cells with their separator. A third would
    // need 49, so it starts a new line and no separator is left at the end of the first.
    EXPECT_EQ(TerminalText::wrapItems(keys, 34),
              (std::vector<std::string>{"Right/n next \u00B7 Left/p previous",
                                        "r show a new one \u00B7 q done"}));
    // An item wider than the line by itself is the exception to staying whole: it is wrapped
    // between its words.
    EXPECT_EQ(TerminalText::wrapItems({"a b c d"}, 3), (std::vector<std::string>{"a b", "c d"}));
    EXPECT_EQ(TerminalText::elide("Claude Code", 6), "Claud\u2026");
    EXPECT_EQ(TerminalText::elide("Codex", 6), "Codex");
    // The result takes only three of the four cells, because a second wide character and the
    // ellipsis would need five.
    EXPECT_EQ(TerminalText::elide("\u65E5\u672C\u8A9E", 4), "\u65E5\u2026");
    // Colour sequences take no cells, so a coloured row can be measured like a plain one.
    EXPECT_EQ(displayWidth("\x1b[38;5;16m\u2580\x1b[0m"), 1);
}

struct EscapeCase {
    std::string name;
    std::string text;
    std::string shown;
};

class Escaping : public ::testing::TestWithParam<EscapeCase> {};

// Text from outside reaches the terminal with no byte that starts a control function.
TEST_P(Escaping, ControlCharactersAndStrayBytesAreShownAsEscapes) {
    const EscapeCase& c = GetParam();
    const std::string shown = TerminalText::escaped(c.text);
    EXPECT_EQ(shown, c.shown);
    // This checks the rule itself, apart from the expected text, so a wrong expectation in the
    // table could not let a control byte through. Line feed and tab are the two that may pass.
    for (const char byte : shown) {
        const auto value = static_cast<unsigned char>(byte);
        EXPECT_TRUE(value >= 0x20 || byte == '\n' || byte == '\t') << int(value);
        EXPECT_NE(value, 0x7F);
    }
    // Stray bytes must have become plain characters, so the result is valid UTF-8 even where the
    // input was not.
    EXPECT_TRUE(quotrix::UnicodeText::isValidUTF8(shown));
    for (int second = 0x80; second <= 0x9F; ++second) // C1 is C2 80 to C2 9F in UTF-8
        EXPECT_EQ(shown.find(std::string{'\xC2', static_cast<char>(second)}), std::string::npos)
            << second;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Escaping,
    ::testing::Values(
        EscapeCase{.name = "PlainTextLineFeedTabAndUnicodeUnchanged",
                   .text = "Acme \u00B7 \u65E5\u672C\tok\nnext \U0001F600 caf\u00E9",
                   .shown = "Acme \u00B7 \u65E5\u672C\tok\nnext \U0001F600 caf\u00E9"},
        EscapeCase{.name = "ClipboardWriteThroughOSC52",
                   .text = "x\x1b]52;c;c2VjcmV0\x07y",
                   .shown = "x\\x1b]52;c;c2VjcmV0\\x07y"},
        EscapeCase{.name = "ScreenClearTitleAndCarriageReturn",
                   .text = "\x1b[2J\x1b]0;title\x1b\\\rover",
                   .shown = "\\x1b[2J\\x1b]0;title\\x1b\\\\x0dover"},
        EscapeCase{.name = "NulBackspaceDelete",
                   .text = std::string("a\0b\x08"
                                       "c\x7f",
                                       6),
                   .shown = "a\\x00b\\x08c\\x7f"},
        EscapeCase{.name = "C1ControlsAsCodePoints",
                   .text = "\u009b2J \u0085 \u009d0;t\u009c \u00A0",
                   .shown = "\\u009b2J \\u0085 \\u009d0;t\\u009c \u00A0"},
        EscapeCase{.name = "BytesThatAreNotUTF8",
                   .text = "\x9b"
                           "2J \xC3 \xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80",
                   .shown = "\\x9b"
                            "2J \\xc3 \\xc0\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80"},
        EscapeCase{.name = "Empty", .text = "", .shown = ""}),
    tandrel::test::RowName());

// A pager over `total` small codes with a clock the test sets.
struct PagerFixture {
    // The member initialisers have already run when this body starts, so `now` is set before the
    // expiry is worked out from it.
    explicit PagerFixture(int total) {
        PagerSession session;
        session.expiresAt = now + 600s;
        for (int id = 1; id <= total; ++id) {
            const auto bitmap = QRRenderer::renderQRCode("code " + std::to_string(id), 200);
            session.codes.push_back({id, total, test::toQImage(bitmap.value())});
            // Grids are added in the order of the codes, so both lists share their index and must
            // grow together.
            grids.push_back(*TerminalQR::moduleGrid(session.codes.back().image));
        }
        // The clock reads `now` through this object's address, so the fixture must stay where it
        // was built; after a move the pager would still read the old object.
        pager = std::make_unique<PairingViewModel>(session, [this] { return now; });
        pager->resetPager();
    }

    std::vector<std::string> screen(TerminalScreen::Size size, bool autoAdvancing = false) {
        // The tick comes before the drawing, so a test can set `now` forward and then ask for the
        // screen, without a running timer.
        pager->tick();
        return PagerLayout::pagerScreen(*pager, grids, autoAdvancing, smallest, size);
    }

    std::chrono::system_clock::time_point now{std::chrono::seconds(1'800'000'000)};
    std::vector<TerminalQR::ModuleGrid> grids;
    std::unique_ptr<PairingViewModel> pager;
    // A fixed answer replaces the search for the smallest cut, so the size message does not depend
    // on the short texts in these codes.
    std::function<std::optional<TerminalQR::Cut>()> smallest = [] {
        return TerminalQR::Cut{.sliceBytes = 45, .total = 32, .side = 37, .modules = 33};
    };
};

// Each row, the last one included, ends with a line break, which gives the tests one text to
// search and to print on failure.
std::string joined(const std::vector<std::string>& rows) {
    std::string text;
    for (const std::string& row : rows)
        text += row + "\n";
    return text;
}

// The defaults describe a single live code with no key pressed, so a row names only what differs
// from that.
struct KeyCase {
    std::string name;
    int total = 1;
    int nextPresses = 0;
    bool autoAdvancing = false;
    bool expired = false;
    bool donePressed = false;
    std::string keys;
};

class PagerKeys : public ::testing::TestWithParam<KeyCase> {};

// The last row lists exactly the keys that do something now.
TEST_P(PagerKeys, OnlyTheKeysThatApplyAreListed) {
    const KeyCase& c = GetParam();
    PagerFixture fixture(c.total);
    for (int i = 0; i < c.nextPresses; ++i)
        fixture.pager->showNext();
    // The codes expire 600 seconds after the start, so this is one second too late.
    if (c.expired)
        fixture.now += 601s;
    if (c.donePressed)
        fixture.pager->done();
    const std::vector<std::string> rows = fixture.screen({100, 40}, c.autoAdvancing);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), c.expired ? "These codes have expired" : "Scan on your phone");
    EXPECT_EQ(rows.back(), c.keys) << joined(rows);
    const std::string text = joined(rows);
    EXPECT_EQ(text.find("Expires in") != std::string::npos, !c.expired) << text;
    EXPECT_EQ(text.find("can no longer be scanned.") != std::string::npos, c.expired) << text;
    // A live screen must have a code that can be read back or at least the half blocks of a
    // drawing; an expired one must have neither.
    EXPECT_EQ(test::readDrawnCode(text).has_value() || text.find("\u2580") != std::string::npos,
              !c.expired);
}

// Enter changes its meaning with the state: it goes on while codes are left, is done on the last
// one, and asks for a new session once expired. MiddleOfThree is the one state with both
// directions, since one press from the first code leads to the second. Pressing done on the first
// of three leaves two not shown, so the screen asks first, and Enter then shows the next code
// while q closes.
INSTANTIATE_TEST_SUITE_P(
    States, PagerKeys,
    ::testing::Values(
        KeyCase{.name = "OneCode", .total = 1, .keys = "r show a new one \u00B7 Enter/q done"},
        KeyCase{.name = "FirstOfThree",
                .total = 3,
                .keys = "Enter/Right/n next \u00B7 a auto-advance \u00B7 r show a new one "
                        "\u00B7 q done"},
        KeyCase{.name = "MiddleOfThree",
                .total = 3,
                .nextPresses = 1,
                .keys = "Enter/Right/n next \u00B7 Left/p previous \u00B7 a auto-advance "
                        "\u00B7 r show a new one \u00B7 q done"},
        KeyCase{.name = "LastOfThreeAdvancing",
                .total = 3,
                .nextPresses = 2,
                .autoAdvancing = true,
                .keys = "Left/p previous \u00B7 a stop auto-advance \u00B7 r show a new one "
                        "\u00B7 Enter/q done"},
        KeyCase{.name = "DoneWithTwoNotShown",
                .total = 3,
                .donePressed = true,
                .keys = "q close anyway \u00B7 Enter show the next code"},
        KeyCase{.name = "Expired",
                .total = 3,
                .expired = true,
                .keys = "Enter/r show a new one \u00B7 q done"}),
    tandrel::test::RowName());

// At 40 × 12 no code fits: the heading is still the first row, the message is wrapped between
// words, and nothing goes past the last row.
TEST(PagerScreen, ATerminalTooSmallKeepsTheHeadingAndWrapsTheSizeMessage) {
    PagerFixture fixture(3);
    for (const TerminalScreen::Size size :
         {TerminalScreen::Size{40, 12}, TerminalScreen::Size{24, 8}}) {
        const std::vector<std::string> rows = fixture.screen(size);
        ASSERT_LE(static_cast<int>(rows.size()), size.rows);
        EXPECT_EQ(rows.front(), "Scan on your phone");
        // Rows are joined with spaces, so a sentence that was wrapped over several rows can be
        // found as one phrase.
        std::string words;
        for (const std::string& row : rows) {
            EXPECT_LE(displayWidth(row), size.columns) << row;
            words += row + " ";
        }
        // The wording is checked only at 40 × 12. The smaller size has to keep the heading and
        // stay within its rows and columns, but may lose part of the message.
        if (size.rows >= 12) {
            EXPECT_NE(words.find("This terminal is 40 \u00D7 12; the code needs at least "),
                      std::string::npos)
                << words;
            EXPECT_NE(words.find("Enlarge the window, or use --png DIR."), std::string::npos);
        }
    }
}

// The codes screen names the account being paired on the heading's row, as far as that row has
// room: the heading stays first, no row is added, so nothing below it is pushed off the screen.
TEST(PagerScreen, TheHeadingRowNamesTheAccountWhereItHasRoom) {
    struct Case {
        const char* name;
        TerminalScreen::Size size;
        std::string account;
        std::string firstRow;
    };
    const std::string longName = "Claude Code (work account of a very long organisation name)";
    // The heading has 18 characters and the separator 3, so the name begins after 21 cells. At 60
    // columns that leaves 39, and the long name is cut to them with an ellipsis. At 30 columns
    // only 9 are left, and the account is dropped altogether instead of being cut. In the last row
    // the escape byte must arrive as visible text.
    const Case cases[] = {
        {.name = "room for all",
         .size = {100, 40},
         .account = "Claude Code",
         .firstRow = "Scan on your phone \u00B7 Pairing Claude Code"},
        {.name = "a long name cut to the row",
         .size = {60, 40},
         .account = longName,
         .firstRow =
             "Scan on your phone \u00B7 " + TerminalText::elide("Pairing " + longName, 60 - 21)},
        {.name = "no room: the heading alone",
         .size = {30, 40},
         .account = "Claude Code",
         .firstRow = "Scan on your phone"},
        {.name = "a name from outside is escaped",
         .size = {100, 40},
         .account = "Evil\x1b[2J",
         .firstRow = "Scan on your phone \u00B7 Pairing Evil\\x1b[2J"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PagerFixture fixture(3);
        // This is drawn before the name is set, on the same fixture and at the same size, so the
        // name is the only difference between the two screens.
        const std::vector<std::string> unnamed = fixture.screen(c.size);
        fixture.pager->setAccountName(QString::fromStdString(c.account));
        const std::vector<std::string> rows = fixture.screen(c.size);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.front(), c.firstRow);
        EXPECT_LE(displayWidth(rows.front()), c.size.columns);
        // Everything else is as it was without the name.
        ASSERT_EQ(rows.size(), unnamed.size()) << joined(rows);
        // The comparison starts at the second row, because only the heading's row may change.
        EXPECT_EQ(std::vector(rows.begin() + 1, rows.end()),
                  std::vector(unnamed.begin() + 1, unnamed.end()));
    }
}

TEST(PagerPlacement, StackedWhenTallEnoughElseBesideElseNothing) {
    // The texts are those for a session of six codes; what place() returns depends on them as well
    // as on the code's side.
    const PagerLayout::Texts texts = PagerLayout::widestPagerTexts(6);
    EXPECT_EQ(PagerLayout::place(41, texts, {80, 40}),
              (PagerLayout::Placement{PagerLayout::Arrangement::stacked, 80}));
    // The code's 45 cells and the 33 columns of text leave two of the 80 columns. A side of 45
    // within 24 rows also shows that one row holds two cells of the code's height.
    EXPECT_EQ(PagerLayout::place(45, texts, {80, 24}),
              (PagerLayout::Placement{PagerLayout::Arrangement::beside, 33}));
    // At two cells to a row, a side of 57 needs at least 29 rows, so neither arrangement can fit
    // 24.
    EXPECT_FALSE(PagerLayout::place(57, texts, {80, 24}).has_value());
    // The smallest terminal for a code is one the code then fits.
    for (const TerminalScreen::Size current :
         {TerminalScreen::Size{40, 12}, TerminalScreen::Size{200, 10},
          TerminalScreen::Size{30, 90}}) {
        // The three current sizes are short of both, of rows, and of columns, so the suggestion is
        // tried from different starting shapes.
        const TerminalScreen::Size needed = PagerLayout::smallestTerminal(57, texts, current);
        EXPECT_TRUE(PagerLayout::place(57, texts, needed).has_value());
        // Only one of the two reductions has to fail. A size that could lose a column but not a
        // row would still pass this check.
        EXPECT_FALSE(PagerLayout::place(57, texts, {needed.columns - 1, needed.rows}) &&
                     PagerLayout::place(57, texts, {needed.columns, needed.rows - 1}));
    }
}

// Codes a payload text takes in common terminals (the largest slices whose code fits); a 2 KB
// payload fits all three, an 8 KB one needs more than 80 × 24.
TEST(PagerCuts, CodeCountsInCommonTerminalSizes) {
    struct Row {
        TerminalScreen::Size size;
        std::size_t bytes;
        bool fits;
    };
    // With at most 32 codes, 8192 bytes need slices of at least 256 bytes, while 2048 bytes get by
    // with 64. Smaller slices make smaller codes, which is why only the larger payload fails at 80
    // × 24.
    const Row rows[] = {
        {.size = {80, 24}, .bytes = 2048, .fits = true},
        {.size = {100, 40}, .bytes = 2048, .fits = true},
        {.size = {160, 50}, .bytes = 2048, .fits = true},
        {.size = {80, 24}, .bytes = 8192, .fits = false},
        {.size = {100, 40}, .bytes = 8192, .fits = true},
        {.size = {160, 50}, .bytes = 8192, .fits = true},
    };
    std::ostringstream figures;
    for (const Row& row : rows) {
        const std::string text(row.bytes, 'x');
        // The texts are worked out again for each total, because the number of codes is part of
        // what has to fit beside or below the code.
        const auto cut = TerminalQR::largestFittingCut(text, [&](int side, std::int64_t total) {
            return PagerLayout::place(side, PagerLayout::widestPagerTexts(total), row.size)
                .has_value();
        });
        figures << row.size.columns << "x" << row.size.rows << " " << row.bytes << " bytes: ";
        if (cut)
            figures << cut->total << " codes of " << cut->sliceBytes << " bytes, " << cut->side
                    << " cells\n";
        else
            figures << "none fits\n";
        // The figures gathered so far are printed on failure, so the sizes that went before can be
        // compared.
        ASSERT_EQ(cut.has_value(), row.fits) << figures.str();
        if (!cut)
            continue;
        // Each slice size is the largest that fits: one byte more no longer does (or is 600).
        const auto larger = TerminalQR::largestFittingCut(text, [&](int side, std::int64_t total) {
            // Asking for fewer codes than the first search found forces larger slices if there are
            // any. A hit here counts as a failure only when its slices really are larger.
            return total < cut->total &&
                   PagerLayout::place(side, PagerLayout::widestPagerTexts(total), row.size)
                       .has_value();
        });
        EXPECT_FALSE(larger.has_value() && larger->sliceBytes > cut->sliceBytes) << figures.str();
        // These are the outer limits of a cut: 32 codes in a session and 600 bytes in a slice.
        EXPECT_LE(cut->total, 32);
        EXPECT_LE(cut->sliceBytes, 600u);
    }
    // The table is printed on success too, so a run shows the current code counts for each
    // terminal size.
    std::cout << figures.str();
}

} // namespace
} // namespace tandrel
