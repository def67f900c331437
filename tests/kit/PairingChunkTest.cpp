/*
 * Follows a text through splitting into chunks, framing as "TQ1|session|index|total|slice",
 * parsing and reassembly. splitIntoChunks cuts by bytes but never inside a user-perceived
 * character, and parseChunk is strict about the fields framedText writes. ChunkCollector keeps the
 * slices of one session at a time and answers each addChunk with an Outcome. Tables cover the
 * stages one by one, and the last test runs them together on shuffled chunks of random text.
 */
#include "kit/PairingChunk.h"

#include "kit/UnicodeText.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using quotrix::ChunkCollector;
using quotrix::framedText;
using quotrix::maxSliceBytes;
using quotrix::PairingChunk;
using quotrix::parseChunk;
using quotrix::splitIntoChunks;
using Outcome = ChunkCollector::Outcome;

// Slice lengths in bytes, in chunk order, so that a split can be compared with a plain list of
// numbers.
std::vector<std::size_t> sliceSizes(const std::vector<PairingChunk>& chunks) {
    std::vector<std::size_t> sizes;
    for (const PairingChunk& chunk : chunks)
        sizes.push_back(chunk.slice.size());
    return sizes;
}

struct SplitCase {
    const char* name;
    std::string text;
    std::size_t limit;
    // Expected slice lengths in bytes, one for each chunk.
    std::vector<std::size_t> sizes;
};

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST(SplitIntoChunks, CutsAtTheByteLimitBetweenCharacters) {
    const std::string eAcute = "e\xCC\x81";                           // 3 bytes, one character
    const std::string euro = "\xE2\x82\xAC";                          // 3 bytes
    const std::string combiningRun = "a" + repeated("\xCC\x81", 400); // 801 bytes, one character
    // A slice takes whole characters while they fit. For "a" and 200 three-byte characters at
    // limit 600, 1 + 199 * 3 = 598 fits and one more would make 601, so the last character goes
    // into a slice of 3. In "ab" plus an accented e at limit 4, 2 + 3 = 5 is too many, and the cut
    // falls before the e, not between it and its mark. A single character above the limit is not
    // cut: the 801-byte run stands alone between its neighbours.
    const std::vector<SplitCase> cases = {
        {.name = "1200 ascii bytes",
         .text = std::string(1200, 'a'),
         .limit = 600,
         .sizes = {600, 600}},
        {.name = "1201 ascii bytes",
         .text = std::string(1201, 'a'),
         .limit = 600,
         .sizes = {600, 600, 1}},
        {.name = "exactly the limit", .text = std::string(600, 'a'), .limit = 600, .sizes = {600}},
        {.name = "three-byte characters end early",
         .text = repeated(euro, 201),
         .limit = 600,
         .sizes = {600, 3}},
        {.name = "slice ends early rather than split",
         .text = "a" + repeated(euro, 200),
         .limit = 600,
         .sizes = {598, 3}},
        {.name = "combining marks stay with their base",
         .text = "ab" + eAcute,
         .limit = 4,
         .sizes = {2, 3}},
        {.name = "oversized character forms its own slice",
         .text = "xy" + combiningRun + "z",
         .limit = 600,
         .sizes = {2, 801, 1}},
        {.name = "empty text", .text = "", .limit = 600, .sizes = {0}},
    };
    for (const SplitCase& c : cases) {
        const std::vector<PairingChunk> chunks = splitIntoChunks(c.text, "0a93f1", c.limit);
        EXPECT_EQ(sliceSizes(chunks), c.sizes) << c.name;
        // Joining the slices in order must give the text back byte for byte, which catches lost or
        // repeated bytes that the sizes alone would not show.
        std::string joined;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            // Indexes count from 1, and each chunk carries the same total.
            EXPECT_EQ(chunks[i].index, static_cast<std::int64_t>(i + 1)) << c.name;
            EXPECT_EQ(chunks[i].total, static_cast<std::int64_t>(chunks.size())) << c.name;
            EXPECT_EQ(chunks[i].session, "0a93f1") << c.name;
            joined += chunks[i].slice;
        }
        EXPECT_EQ(joined, c.text) << c.name;
    }
}

TEST(SplitIntoChunks, EmptyTextGivesOneChunkWhoseFrameDoesNotParse) {
    const std::vector<PairingChunk> chunks = splitIntoChunks("", "ab12cd", maxSliceBytes);
    // An ASSERT, since chunks[0] is read next.
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(framedText(chunks[0]), "TQ1|ab12cd|1|1|");
    // The frame ends right after the last bar, and parseChunk refuses an empty slice. An empty
    // text therefore splits but cannot be collected.
    EXPECT_EQ(parseChunk(framedText(chunks[0])), std::nullopt);
}

struct ParseCase {
    const char* text;
    // nullopt means that the frame must be refused.
    std::optional<PairingChunk> chunk;
};

TEST(ParseChunk, AcceptsOnlyWellFormedFrames) {
    // Only the first four bars separate fields; later ones belong to the slice, so "x|y" and a
    // lone "|" are valid slices. The total may be at most 32 and the index must lie in 1 to total:
    // 32 of 32 passes, 3 of 2 and 1 of 33 do not. One leading plus sign is accepted, but spaces,
    // trailing letters and "+-1" are not. The twenty-digit index does not fit in 64 bits and must
    // be refused rather than wrap, while 9223372036854775807 fits and fails as a total above 32.
    const std::vector<ParseCase> cases = {
        {"TQ1|ab12cd|1|2|x|y", PairingChunk{"ab12cd", 1, 2, "x|y"}},
        {"TQ1|ab12cd|1|1|x", PairingChunk{"ab12cd", 1, 1, "x"}},
        {"TQ1|s|32|32|tail", PairingChunk{"s", 32, 32, "tail"}},
        {"TQ1|s|+2|+3|x", PairingChunk{"s", 2, 3, "x"}},
        {"TQ1|s|1|1||", PairingChunk{"s", 1, 1, "|"}},
        {"TQ1|s|1|1| ", PairingChunk{"s", 1, 1, " "}},
        {"tq1|ab12cd|1|1|x", std::nullopt},
        {"TQ2|ab12cd|1|1|x", std::nullopt},
        {" TQ1|ab12cd|1|1|x", std::nullopt},
        {"TQ1|ab12cd|1|1", std::nullopt},
        {"TQ1|ab12cd|0|1|x", std::nullopt},
        {"TQ1|ab12cd|3|2|x", std::nullopt},
        {"TQ1|ab12cd|1|33|x", std::nullopt},
        {"TQ1|ab12cd|-1|2|x", std::nullopt},
        {"TQ1|ab12cd|1|-2|x", std::nullopt},
        {"TQ1||1|1|x", std::nullopt},
        {"TQ1|ab12cd|a|1|x", std::nullopt},
        {"TQ1|ab12cd|1x|2|x", std::nullopt},
        {"TQ1|ab12cd| 1|2|x", std::nullopt},
        {"TQ1|ab12cd||1|x", std::nullopt},
        {"TQ1|ab12cd|1||x", std::nullopt},
        {"TQ1|ab12cd|+|1|x", std::nullopt},
        {"TQ1|ab12cd|+-1|1|x", std::nullopt},
        {"TQ1|ab12cd|1|1|", std::nullopt},
        {"TQ1|ab12cd|99999999999999999999|1|x", std::nullopt},
        {"TQ1|ab12cd|1|9223372036854775807|x", std::nullopt},
        {"TQ1|ab12cd|-9223372036854775808|1|x", std::nullopt},
        {"", std::nullopt},
        {"||||", std::nullopt},
        {"{\"v\":1}", std::nullopt},
    };
    for (const ParseCase& c : cases)
        EXPECT_EQ(parseChunk(c.text), c.chunk) << c.text;
}

TEST(ParseChunk, ReadsBackWhatWasFramed) {
    // The slice holds bars and a multi-byte character, so a parser that split at each bar or
    // altered bytes would not return the same chunk.
    const PairingChunk chunk{"0a93f1", 3, 7, "tail|with|bars\xE2\x82\xAC"};
    EXPECT_EQ(framedText(chunk), "TQ1|0a93f1|3|7|tail|with|bars\xE2\x82\xAC");
    EXPECT_EQ(parseChunk(framedText(chunk)), chunk);
}

struct CollectStep {
    PairingChunk chunk;
    Outcome outcome;
};

struct CollectCase {
    const char* name;
    std::vector<CollectStep> steps;
    // What missingIndexes must report after the last step, in ascending order.
    std::vector<std::int64_t> missing;
};

TEST(ChunkCollector, TakesChunksInAnyOrderAndReportsEachStep) {
    // A different session discards the slices held and reports restarted, unless its first chunk
    // already completes it. In "another session restarts", A holds 1 and 2 of 3; B's chunk 2 of 4
    // drops both and gives restarted(1, 4), then B's chunk 1 gives progress(2, 4), leaving 3 and
    // 4. A changed total within the same session also discards slices but reports plain progress.
    // A repeated index counts once, yet its newer slice wins. Completion keeps the slices, so
    // another copy of a chunk reports complete again.
    const std::vector<CollectCase> cases = {
        {"reverse order",
         {{{"A", 2, 2, "world"}, Outcome::progress(1, 2)},
          {{"A", 1, 2, "hello "}, Outcome::complete("hello world")}},
         {}},
        {"same chunk twice",
         {{{"A", 1, 3, "x"}, Outcome::progress(1, 3)},
          {{"A", 1, 3, "x"}, Outcome::duplicate(1, 3)}},
         {2, 3}},
        {"duplicate index replaces the earlier slice",
         {{{"A", 1, 2, "old"}, Outcome::progress(1, 2)},
          {{"A", 1, 2, "new"}, Outcome::duplicate(1, 2)},
          {{"A", 2, 2, "!"}, Outcome::complete("new!")}},
         {}},
        {"another session restarts",
         {{{"A", 1, 3, "a1"}, Outcome::progress(1, 3)},
          {{"A", 2, 3, "a2"}, Outcome::progress(2, 3)},
          {{"B", 2, 4, "b2"}, Outcome::restarted(1, 4)},
          {{"B", 1, 4, "b1"}, Outcome::progress(2, 4)}},
         {3, 4}},
        {"restart into a one-chunk session completes",
         {{{"A", 1, 2, "a1"}, Outcome::progress(1, 2)}, {{"B", 1, 1, "b"}, Outcome::complete("b")}},
         {}},
        {"changed total in the same session starts over quietly",
         {{{"A", 1, 3, "a1"}, Outcome::progress(1, 3)},
          {{"A", 2, 3, "a2"}, Outcome::progress(2, 3)},
          {{"A", 2, 4, "a2"}, Outcome::progress(1, 4)}},
         {1, 3, 4}},
        {"one-chunk session", {{{"A", 1, 1, "whole"}, Outcome::complete("whole")}}, {}},
        {"complete repeats and does not clear",
         {{{"A", 1, 2, "a"}, Outcome::progress(1, 2)},
          {{"A", 2, 2, "b"}, Outcome::complete("ab")},
          {{"A", 2, 2, "b"}, Outcome::complete("ab")},
          {{"C", 1, 2, "c"}, Outcome::restarted(1, 2)}},
         {2}},
        {"chunks 1 and 3 of 4",
         {{{"A", 1, 4, "1"}, Outcome::progress(1, 4)}, {{"A", 3, 4, "3"}, Outcome::progress(2, 4)}},
         {2, 4}},
    };
    for (const CollectCase& c : cases) {
        // A new collector for each case, since leftover slices would turn a first step into a
        // restart.
        ChunkCollector collector;
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(collector.addChunk(c.steps[i].chunk), c.steps[i].outcome)
                << c.name << " step " << i + 1;
        EXPECT_EQ(collector.missingIndexes(), c.missing) << c.name;
    }
}

TEST(ChunkCollector, ResetReturnsToTheInitialState) {
    ChunkCollector collector;
    // Before the first chunk no total is known, so nothing counts as missing.
    EXPECT_TRUE(collector.missingIndexes().empty());
    collector.addChunk({"A", 1, 3, "x"});
    EXPECT_EQ(collector.missingIndexes(), (std::vector<std::int64_t>{2, 3}));
    collector.resetCollector();
    // Compares the whole state with a new collector, so that a field which reset forgets shows up
    // here.
    EXPECT_EQ(collector, ChunkCollector{});
    EXPECT_TRUE(collector.missingIndexes().empty());
    // After a reset another session starts fresh rather than as a restart.
    EXPECT_EQ(collector.addChunk({"B", 1, 2, "y"}), Outcome::progress(1, 2));
}

TEST(ChunkSessionID, IsSixLowercaseHexDigitsAndVaries) {
    const std::regex form("[0-9a-f]{6}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string id = quotrix::newChunkSessionID();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // Random ids may repeat, so the test does not demand 50 distinct ones. Six hex digits give
    // 16777216 values, which makes as few as 40 distinct ids in 50 draws practically impossible
    // unless the generator is stuck.
    EXPECT_GT(seen.size(), 40u);
}

// Random texts mixing ASCII, "|", multi-byte letters, emoji sequences and combining marks.
std::string randomText(std::mt19937& random) {
    // A lone combining mark or joiner attaches to whatever was drawn before it, so characters can
    // span several pieces. "TQ1|" puts something like a frame header inside a slice.
    static const std::vector<std::string> pieces = {"a",
                                                    "Z",
                                                    "|",
                                                    "0",
                                                    "\xC3\xA9",
                                                    "\xE2\x82\xAC",
                                                    "\xF0\x9F\x98\x80",
                                                    "e\xCC\x81",
                                                    "\xCC\x81",
                                                    "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7",
                                                    "\xE2\x80\x8D",
                                                    "\r\n",
                                                    "TQ1|"};
    // The pieces average about 2.7 bytes, so 3000 of them come to about 8 kB. Raising this bound
    // could push a text past the 32 chunks that parseChunk accepts.
    std::uniform_int_distribution<std::size_t> length(0, 3000);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::string text;
    const std::size_t count = length(random);
    for (std::size_t i = 0; i < count; ++i)
        text += pieces[pick(random)];
    return text;
}

TEST(ChunkRoundTrip, SplitFrameShuffleParseCollectGivesBackTheText) {
    // A fixed seed repeats the same engine output on each run, though the standard library decides
    // how the distributions and the shuffle use it.
    std::mt19937 random(20261216);
    for (int round = 0; round < 200; ++round) {
        const std::string text = randomText(random);
        std::vector<PairingChunk> chunks = splitIntoChunks(text, "c0ffee", maxSliceBytes);
        for (const PairingChunk& chunk : chunks) {
            // A slice may exceed the limit only when it is one indivisible character.
            if (chunk.slice.size() > maxSliceBytes) {
                EXPECT_EQ(quotrix::UnicodeText::graphemeCount(chunk.slice), 1u) << round;
            }
        }
        if (text.empty())
            continue; // an empty slice is never a readable chunk
        std::shuffle(chunks.begin(), chunks.end(), random);
        ChunkCollector collector;
        Outcome last;
        for (const PairingChunk& chunk : chunks) {
            const std::optional<PairingChunk> parsed = parseChunk(framedText(chunk));
            // Stops the test before the dereference below if a frame did not parse.
            ASSERT_EQ(parsed, chunk) << round;
            last = collector.addChunk(*parsed);
        }
        // Only the last chunk, whichever it is after the shuffle, can fill the final gap, so the
        // last outcome must hold the whole text.
        EXPECT_EQ(last, Outcome::complete(text)) << round;
    }
}

} // namespace
