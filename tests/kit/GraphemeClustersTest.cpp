/*
 * Checks that UTF-8 text is split into the units a reader sees as one character, and that counting
 * them agrees with splitting and can stop at a bound.
 */
#include "kit/GraphemeClusters.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using quotrix::GraphemeClusters::count;
using quotrix::GraphemeClusters::split;

struct ClusterCase {
    const char* name;
    std::string text;
    std::vector<std::string> clusters;
};

TEST(GraphemeClusters, SplitsIntoUserPerceivedCharacters) {
    // Joined sequences, such as a flag's two symbols or a family linked by joiners, must stay
    // whole. A combining mark after an invalid byte does not attach to it, and a lead byte cut off
    // at the end forms its own cluster.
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
        // Copies each piece into a string, so the result compares directly with the expected
        // vector.
        for (std::string_view cluster : split(c.text))
            got.emplace_back(cluster);
        EXPECT_EQ(got, c.clusters) << c.name;
        EXPECT_EQ(count(c.text), c.clusters.size()) << c.name;
    }
}

// One more than the bound means "too many", which tells 10000 characters apart from exactly 8192.
TEST(GraphemeClusters, CountStopsEarlyOnceTheBoundIsPassed) {
    const std::string text(10000, 'x');
    EXPECT_EQ(count(text, 8192), 8193u);
    EXPECT_EQ(count(std::string(8192, 'x'), 8192), 8192u);
}

} // namespace
