/*
 * Feeds broken text to the readers of pairing payloads, stored credentials and pairing chunks, and
 * checks that they answer instead of crashing. Two tests cut a valid text at each length short of
 * the whole and expect one fixed outcome. The third edits bytes at random, ignores what the first
 * two readers return and, where the text still reads as a chunk, checks its numbering.
 */
#include "kit/PairingChunk.h"
#include "kit/PairingPayload.h"
#include "kit/StoredCredential.h"

#include <gtest/gtest.h>
#include <random>
#include <string>

namespace {

using namespace quotrix;

// The payload's exp is 600 seconds after this and its token_exp 3600 seconds, so keep the times in
// step when changing either.
const Timestamp now = timestampFromSecondsSince1970(1765872000);
const std::set<std::string> known = {"codex"};
const std::string fullPayload =
    R"({"v":1,"provider":"codex","secret":"tok\u00e9","name":"W","header":"X","exp":1765872600,)"
    R"("endpoint":"https://c.example/q","refresh":"r","client_id":"c","token_url":"https://t/x",)"
    R"("token_exp":1765875600})";

TEST(MalformedInput, EveryTruncatedPayloadIsNotAPairingCode) {
    // Shows that the whole text decodes, so the refusals below come from the cut alone.
    ASSERT_TRUE(decodePairingPayload(fullPayload, known, now).ok());
    for (std::size_t length = 0; length < fullPayload.size(); ++length) {
        const auto decoded = decodePairingPayload(fullPayload.substr(0, length), known, now);
        ASSERT_FALSE(decoded.ok()) << length;
        EXPECT_EQ(decoded.error(), PairingError::notAPairingCode()) << length;
    }
}

TEST(MalformedInput, EveryTruncatedStoredTextLoadsAsABareKey) {
    const std::string text =
        StoredCredential::fromOAuth({"a", "r", now, "c", "https://t"}, "s").storedText();
    for (std::size_t length = 0; length < text.size(); ++length)
        EXPECT_EQ(StoredCredential::fromStoredText(text.substr(0, length)),
                  StoredCredential::fromKey(text.substr(0, length)))
            << length;
}

// Random byte damage to valid texts: every reader must answer without failing.
TEST(MalformedInput, DamagedTextsNeverBreakTheReaders) {
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 random(99);
    const std::string storedText =
        StoredCredential::fromOAuth({"a", "r", now, "c", "https://t"}, "s").storedText();
    const std::string chunk = "TQ1|ab12cd|2|3|" + fullPayload;
    // Mostly characters that have a meaning in JSON or in a chunk's header; each of the last four
    // bytes, placed alone among ASCII, breaks UTF-8.
    const std::string alphabet = "{}[]\":,|0123456789-+.eE\\u \xFF\xC3\xCC\x81";
    for (int round = 0; round < 1000; ++round) {
        // Each round starts from fresh copies, so damage never exceeds four edits and the texts
        // stay close to valid.
        for (std::string text : {fullPayload, storedText, chunk}) {
            const int edits = std::uniform_int_distribution<int>(1, 4)(random);
            // With an empty text, size() - 1 would wrap round to the largest std::size_t.
            for (int i = 0; i < edits && !text.empty(); ++i) {
                const std::size_t at =
                    std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random);
                const char replacement = alphabet[std::uniform_int_distribution<std::size_t>(
                    0, alphabet.size() - 1)(random)];
                switch (std::uniform_int_distribution<int>(0, 2)(random)) {
                case 0:
                    text[at] = replacement;
                    break;
                case 1:
                    text.insert(at, 1, replacement);
                    break;
                default:
                    text.erase(at, 1);
                }
            }
            (void)decodePairingPayload(text, known, now);
            (void)StoredCredential::fromStoredText(text);
            if (const std::optional<PairingChunk> parsed = parseChunk(text)) {
                EXPECT_GE(parsed->index, 1);
                EXPECT_LE(parsed->index, parsed->total);
                EXPECT_LE(parsed->total, maxChunkTotal);
                ChunkCollector collector;
                (void)collector.addChunk(*parsed);
                // A new collector given one chunk still lacks the others: a total of 3 leaves 2
                // missing, a total of 1 leaves none.
                EXPECT_EQ(collector.missingIndexes().size(),
                          static_cast<std::size_t>(parsed->total - 1));
            }
        }
    }
}

} // namespace
