#include "kit/UnicodeText.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using quotrix::UnicodeText::graphemeClusters;
using quotrix::UnicodeText::graphemeCount;
using quotrix::UnicodeText::isValidUTF8;
using quotrix::UnicodeText::trimmed;

struct ClusterCase {
    const char* name;
    std::string text;
    std::vector<std::string> clusters;
};

TEST(UnicodeText, SplitsIntoUserPerceivedCharacters) {
    const std::vector<ClusterCase> cases = {
        {"empty", "", {}},
        {"ascii", "ab|", {"a", "b", "|"}},
        {"crlf is one", "a\r\nb", {"a", "\r\n", "b"}},
        {"combining acute", "e\xCC\x81x", {"e\xCC\x81", "x"}},
        {"stacked combining marks", "a\xCC\x81\xCC\x82\xCC\x83", {"a\xCC\x81\xCC\x82\xCC\x83"}},
        {"two-byte letters", "\xC3\xA9\xC3\xA9", {"\xC3\xA9", "\xC3\xA9"}},
        {"flag pair",
         "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7!",
         {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", "!"}},
        {"zwj family",
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
         {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"}},
        {"hangul jamo syllable",
         "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8",
         {"\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8"}},
        {"invalid bytes stand alone", "a\xFF\xCC\x81\xC3", {"a", "\xFF", "\xCC\x81", "\xC3"}},
    };
    for (const ClusterCase& c : cases) {
        std::vector<std::string> got;
        for (std::string_view cluster : graphemeClusters(c.text))
            got.emplace_back(cluster);
        EXPECT_EQ(got, c.clusters) << c.name;
        EXPECT_EQ(graphemeCount(c.text), c.clusters.size()) << c.name;
    }
}

TEST(UnicodeText, CountStopsEarlyOnceTheBoundIsPassed) {
    const std::string text(10000, 'x');
    EXPECT_EQ(graphemeCount(text, 8192), 8193u);
    EXPECT_EQ(graphemeCount(std::string(8192, 'x'), 8192), 8192u);
}

struct TrimCase {
    std::string text;
    std::string expected;
};

TEST(UnicodeText, TrimsWhiteSpaceAndLineBreaksOnBothEnds) {
    const std::vector<TrimCase> cases = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"  key  ", "key"},
        {"\n a b \n", "a b"},
        {"\xC2\xA0nbsp\xE3\x80\x80", "nbsp"},                         // U+00A0, U+3000 (Zs)
        {"\xE2\x80\xA8line\xE2\x80\xA9", "line"},                     // U+2028 (Zl), U+2029 (Zp)
        {"\xC2\x85next", "next"},                                     // U+0085
        {"\xE2\x80\x8Bzw\xE2\x80\x8B", "\xE2\x80\x8Bzw\xE2\x80\x8B"}, // U+200B is Cf
        {" \xFF ", "\xFF"},
    };
    for (const TrimCase& c : cases)
        EXPECT_EQ(trimmed(c.text), c.expected) << c.text;
}

TEST(UnicodeText, ValidUTF8AcceptsWellFormedAndRejectsTheRest) {
    struct Row {
        std::string bytes;
        bool valid;
    };
    const std::vector<Row> rows = {
        {"", true},
        {"plain", true},
        {"caf\xC3\xA9 \xE2\x80\x9C\xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {"\xC3", false},             // truncated
        {"\xC0\xAF", false},         // overlong
        {"\xE0\x80\xAF", false},     // overlong
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // past U+10FFFF
        {"\x80", false},             // stray continuation
        {"\xFF", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(isValidUTF8(row.bytes), row.valid) << testing::PrintToString(row.bytes);
}

} // namespace
