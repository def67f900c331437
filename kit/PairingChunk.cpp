/*
 * Cuts a pairing text into numbered slices, frames each as a line of text, and rebuilds the whole
 * from slices read in any order. On the showing side `splitIntoChunks` feeds `framedText`; on the
 * reading side `parseChunk` vets a frame and `ChunkCollector::addChunk` stores its slice until the
 * count reaches the total. The session id ties the slices of one text together. The collector
 * relies on the index and total ranges that `parseChunk` enforces.
 */
#include "kit/PairingChunk.h"

#include "kit/Digest.h"
#include "kit/UnicodeText.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <random>

namespace quotrix {
namespace {

// A whole-field decimal integer with an optional leading "+" or "-"; nothing on overflow.
std::optional<std::int64_t> parseDecimal(std::string_view field) {
    // `std::from_chars` accepts a leading "-" but no "+", so the plus is removed by hand. "+-5"
    // has to be refused here, or the rest would read as -5.
    if (!field.empty() && field.front() == '+') {
        field.remove_prefix(1);
        if (!field.empty() && field.front() == '-')
            return std::nullopt;
    }
    if (field.empty())
        return std::nullopt;
    std::int64_t value = 0;
    const char* end = field.data() + field.size();
    const auto [stop, error] = std::from_chars(field.data(), end, value);
    // `stop` short of `end` means trailing characters, as in "12a", which would otherwise pass as
    // 12.
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

} // namespace

// With a total of 3, the indexes 2, 2, 1, 3 give progress(1 of 3), duplicate(1 of 3), progress(2
// of 3) and then complete.
ChunkCollector::Outcome ChunkCollector::addChunk(const PairingChunk& chunk) {
    bool restart = false;
    if (!session || *session != chunk.session || total != chunk.total) {
        // Must be worked out before `session` is overwritten. The very first chunk is no restart,
        // and neither is a changed total within the same session, though that also drops the
        // slices held.
        restart = session.has_value() && *session != chunk.session;
        session = chunk.session;
        total = chunk.total;
        slices.clear();
    }
    // Looked up before the store, after which the index would be found every time. A repeated
    // index replaces the earlier slice.
    const bool duplicate = slices.contains(chunk.index);
    slices[chunk.index] = chunk.slice;

    const auto have = static_cast<std::int64_t>(slices.size());
    // Completion outranks the other outcomes: a new session with a total of 1 completes at once,
    // and a repeat scanned after completion gives the whole text again.
    if (have != total) {
        if (restart)
            return Outcome::restarted(have, total);
        if (duplicate)
            return Outcome::duplicate(have, total);
        return Outcome::progress(have, total);
    }
    std::string text;
    // The map iterates by ascending index, which puts the slices in order however they arrived.
    for (const auto& [index, slice] : slices) {
        if (index >= 1 && index <= total)
            text += slice;
    }
    return Outcome::complete(std::move(text));
}

// Clears the session too, so the next chunk reports progress or completion and not a restart.
void ChunkCollector::resetCollector() {
    *this = ChunkCollector{};
}

std::vector<std::int64_t> ChunkCollector::missingIndexes() const {
    std::vector<std::int64_t> missing;
    for (std::int64_t index = 1; index <= total; ++index) {
        if (!slices.contains(index))
            missing.push_back(index);
    }
    return missing;
}

std::vector<PairingChunk> splitIntoChunks(std::string_view text, std::string_view session,
                                          std::size_t byteLimit) {
    std::vector<std::string> pieces;
    std::string current;
    for (const std::string_view character : UnicodeText::graphemeClusters(text)) {
        // With a limit of 600, a two-byte character still joins 598 bytes but starts a new slice
        // after 599. The test for a non-empty `current` keeps an oversized character from pushing
        // an empty slice ahead of it.
        if (!current.empty() && current.size() + character.size() > byteLimit) {
            pieces.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is emptied before being filled
            // again.
            current.clear();
        }
        current += character;
    }
    if (!current.empty() || pieces.empty())
        pieces.push_back(std::move(current));

    std::vector<PairingChunk> chunks;
    chunks.reserve(pieces.size());
    // The total goes into every chunk, so the chunks can be built only once the cutting is done.
    const auto total = static_cast<std::int64_t>(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        chunks.push_back(PairingChunk{std::string(session), static_cast<std::int64_t>(i + 1), total,
                                      std::move(pieces[i])});
    }
    return chunks;
}

// The session is not escaped either, so it must not contain "|", or `parseChunk` would split the
// fields in the wrong places. The hexadecimal ids from `newChunkSessionID` meet this.
std::string framedText(const PairingChunk& chunk) {
    std::string text(chunkMagic);
    text += '|';
    text += chunk.session;
    text += '|';
    text += std::to_string(chunk.index);
    text += '|';
    text += std::to_string(chunk.total);
    text += '|';
    text += chunk.slice;
    return text;
}

std::optional<PairingChunk> parseChunk(std::string_view text) {
    std::array<std::string_view, 5> fields;
    // Only the first four bars separate fields, so the slice may hold bars of its own:
    // "TQ1|a1b2c3|2|3|x|y" gives index 2, total 3 and slice "x|y".
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t bar = text.find('|');
        if (bar == std::string_view::npos)
            return std::nullopt;
        fields[i] = text.substr(0, bar);
        text.remove_prefix(bar + 1);
    }
    fields[4] = text;

    if (fields[0] != chunkMagic)
        return std::nullopt;
    const std::optional<std::int64_t> index = parseDecimal(fields[2]);
    const std::optional<std::int64_t> total = parseDecimal(fields[3]);
    if (!index || !total)
        return std::nullopt;
    // `parseDecimal` lets zero and negative numbers through, so they are stopped here.
    if (*total < 1 || *total > maxChunkTotal || *index < 1 || *index > *total)
        return std::nullopt;
    if (fields[1].empty() || fields[4].empty())
        return std::nullopt;
    return PairingChunk{std::string(fields[1]), *index, *total, std::string(fields[4])};
}

std::string newChunkSessionID() {
    std::string bytes = secureRandomBytes(3).value_or(std::string());
    if (bytes.empty()) {
        // The id only has to differ between sets of codes, so a weaker source will do.
        std::random_device device;
        for (int i = 0; i < 3; ++i)
            bytes.push_back(static_cast<char>(device()));
    }
    return hexEncoded(bytes);
}

// Gives the slice's size in place of its text, which is part of a pairing text and may contain the
// secret.
std::ostream& operator<<(std::ostream& out, const PairingChunk& chunk) {
    return out << "PairingChunk{" << chunk.session << ", " << chunk.index << '/' << chunk.total
               << ", " << chunk.slice.size() << " bytes}";
}

std::ostream& operator<<(std::ostream& out, const ChunkCollector::Outcome& outcome) {
    using Kind = ChunkCollector::Outcome::Kind;
    switch (outcome.kind) {
    case Kind::progress:
        return out << "progress(" << outcome.have << " of " << outcome.of << ')';
    case Kind::restarted:
        return out << "restarted(" << outcome.have << " of " << outcome.of << ')';
    case Kind::duplicate:
        return out << "duplicate(" << outcome.have << " of " << outcome.of << ')';
    case Kind::complete:
        return out << "complete(" << outcome.text.size() << " bytes)";
    }
    return out;
}

} // namespace quotrix
