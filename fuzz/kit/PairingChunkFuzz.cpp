// Chunk parsing and reassembly. Input: scanned texts, one per line, fed to one collector; the
// whole input is also cut into chunks. Properties: a parsed chunk's framed text parses back to
// the same chunk; the collector's outcomes agree with its state; a cut text framed, parsed and
// collected in reverse order comes back whole.
#include "fuzz/FuzzSupport.h"
#include "kit/PairingChunk.h"

#include <algorithm>

using namespace quotrix;
using tandrel::fuzz::require;

namespace {

void checkOutcome(const ChunkCollector& collector, const ChunkCollector::Outcome& outcome) {
    const auto held = static_cast<std::int64_t>(collector.slices.size());
    require(collector.total >= 1 && collector.total <= maxChunkTotal, "total stays in range");
    require(collector.slices.empty() || (collector.slices.begin()->first >= 1 &&
                                         collector.slices.rbegin()->first <= collector.total),
            "held indexes stay within the total");
    require(static_cast<std::int64_t>(collector.missingIndexes().size()) == collector.total - held,
            "missing indexes are the ones not held");
    if (outcome.kind == ChunkCollector::Outcome::Kind::complete) {
        require(held == collector.total, "complete only when every slice is held");
        std::string joined;
        for (const auto& [index, slice] : collector.slices)
            joined += slice;
        require(outcome.text == joined, "complete joins the slices in order");
    } else {
        require(outcome.have == held && outcome.of == collector.total,
                "progress counts what is held");
        require(held != collector.total, "not complete while slices are missing");
    }
}

void collectLines(std::string_view input) {
    // One collector takes every parsed line, so repeated indexes and chunks of differing sessions
    // or totals meet the state left by earlier ones.
    ChunkCollector collector;
    while (!input.empty()) {
        const auto [line, rest] = tandrel::fuzz::firstLine(input);
        // Advanced before the line is judged, since a line that is not a chunk skips the rest of
        // the body and would otherwise be read again for ever.
        input = rest;
        const std::optional<PairingChunk> chunk = parseChunk(line);
        if (!chunk)
            continue;
        require(!chunk->session.empty() && !chunk->slice.empty(), "parsed fields are not empty");
        require(chunk->index >= 1 && chunk->index <= chunk->total && chunk->total <= maxChunkTotal,
                "parsed numbers are in range");
        const std::optional<PairingChunk> reparsed = parseChunk(framedText(*chunk));
        require(reparsed && *reparsed == *chunk, "a framed chunk parses back to itself");
        // The collector is bound by reference, so the checks see its state after `addChunk`, which
        // finishes before `checkOutcome` starts.
        checkOutcome(collector, collector.addChunk(*chunk));
    }
}

void cutAndCollect(std::string_view input) {
    if (input.empty())
        return;
    // The first byte picks 1 to `maxChunkTotal` parts. Without the cast a byte above 0x7F could be
    // negative where char is signed, and so could the remainder.
    const std::size_t parts = 1 + static_cast<unsigned char>(input.front()) % maxChunkTotal;
    // Rounded up, so that the parts cover the whole input: 10 bytes in 4 parts give (10 + 3) / 4 =
    // 3, where a limit of 2 would need 5 chunks.
    const std::size_t limit = std::max<std::size_t>(1, (input.size() + parts - 1) / parts);
    std::vector<PairingChunk> chunks = splitIntoChunks(input, "0a93f1", limit);
    // A parsed chunk's total may not exceed `maxChunkTotal`, so a cut into more chunks could not
    // be read back.
    if (chunks.size() > static_cast<std::size_t>(maxChunkTotal))
        return;
    // Last slice first, so the text comes back right only if slices are joined by index, not by
    // arrival.
    std::reverse(chunks.begin(), chunks.end());
    ChunkCollector collector;
    ChunkCollector::Outcome outcome;
    for (const PairingChunk& chunk : chunks) {
        const std::optional<PairingChunk> parsed = parseChunk(framedText(chunk));
        require(parsed && *parsed == chunk, "a cut chunk parses back to itself");
        outcome = collector.addChunk(*parsed);
    }
    // Only the outcome of the last add is left here, the one that brings in the first slice.
    require(outcome.kind == ChunkCollector::Outcome::Kind::complete && outcome.text == input,
            "a cut text is collected whole");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = tandrel::fuzz::text(data, size);
    if (const std::optional<PairingChunk> whole = parseChunk(input)) {
        const std::optional<PairingChunk> reparsed = parseChunk(framedText(*whole));
        require(reparsed && *reparsed == *whole, "a framed chunk parses back to itself");
    }
    collectLines(input);
    cutAndCollect(input);
    return 0;
}
