#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Framing that cuts a pairing text into numbered slices shown as separate codes, and the
// reader-side collector that puts them back together in any order. The framing carries any text.
namespace quotrix {

inline constexpr std::string_view chunkMagic = "TQ1";
// Most UTF-8 bytes in one slice when a text is cut for display.
inline constexpr std::size_t maxSliceBytes = 600;
// Largest total a parsed chunk may declare.
inline constexpr std::int64_t maxChunkTotal = 32;

// One framed slice. A parsed chunk has a non-empty session and slice and 1 <= index <= total <= 32.
struct PairingChunk {
    std::string session;
    std::int64_t index = 0;
    std::int64_t total = 0;
    std::string slice;

    bool operator==(const PairingChunk&) const = default;
};

// Reassembles the slices of one chunk session at a time; a chunk of another session starts over.
struct ChunkCollector {
    // What taking in one chunk led to: `have` distinct slices held of `of`, or the whole text.
    struct Outcome {
        enum class Kind { progress, complete, restarted, duplicate };

        Kind kind = Kind::progress;
        std::int64_t have = 0;
        std::int64_t of = 0;
        std::string text; // only for `complete`

        static Outcome progress(std::int64_t have, std::int64_t of) {
            return {Kind::progress, have, of, {}};
        }
        static Outcome complete(std::string text) {
            return {Kind::complete, 0, 0, std::move(text)};
        }
        static Outcome restarted(std::int64_t have, std::int64_t of) {
            return {Kind::restarted, have, of, {}};
        }
        static Outcome duplicate(std::int64_t have, std::int64_t of) {
            return {Kind::duplicate, have, of, {}};
        }

        bool operator==(const Outcome&) const = default;
    };

    std::optional<std::string> session;
    std::int64_t total = 0;
    std::map<std::int64_t, std::string> slices;

    Outcome addChunk(const PairingChunk& chunk);
    void resetCollector();
    // Every index from 1 to `total` without a slice yet, ascending; empty while `total` is 0.
    std::vector<std::int64_t> missingIndexes() const;

    bool operator==(const ChunkCollector&) const = default;
};

// Cuts `text` between user-perceived characters into slices of at most `byteLimit` UTF-8 bytes
// (a single longer character forms its own slice); an empty text gives one empty slice.
std::vector<PairingChunk> splitIntoChunks(std::string_view text, std::string_view session,
                                          std::size_t byteLimit);

// "TQ1|" session "|" index "|" total "|" slice, with the slice unescaped.
std::string framedText(const PairingChunk& chunk);

// The chunk framed in `text`, or nothing when it is not a well-formed chunk.
std::optional<PairingChunk> parseChunk(std::string_view text);

// A fresh chunk session id: three random bytes as six lowercase hexadecimal digits.
std::string newChunkSessionID();

std::ostream& operator<<(std::ostream& out, const PairingChunk& chunk);
std::ostream& operator<<(std::ostream& out, const ChunkCollector::Outcome& outcome);

} // namespace quotrix
