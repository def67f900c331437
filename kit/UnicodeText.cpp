/*
 * Walks UTF-8 text by code point and by grapheme cluster with utf8proc, and handles the simpler
 * jobs on plain bytes. decodeAt is the step under cluster walking, trimming and label cleaning: it
 * moves forward at least one byte even on invalid input, which is what makes their loops end.
 * Views handed back point into the caller's text, which must outlive them, while functions that
 * alter text build new strings. Validation, lower-casing, replacement and wildcard matching do not
 * call utf8proc.
 */
#include "kit/UnicodeText.h"

#include <algorithm>
#include <string>
#include <utf8proc.h>

namespace quotrix::UnicodeText {
namespace {

// Decodes one code point at `at` and advances past it; -1 after consuming one invalid byte.
utf8proc_int32_t decodeAt(std::string_view text, std::size_t& at) {
    utf8proc_int32_t codepoint = -1;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at);
    const utf8proc_ssize_t length =
        utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - at), &codepoint);
    // A length of zero or less is a failed decode. Stepping a single byte lets the next call start
    // afresh right behind it: the bytes E2 82 41 give -1, -1 and then 'A'.
    if (length <= 0) {
        at += 1;
        return -1;
    }
    at += static_cast<std::size_t>(length);
    return codepoint;
}

// Walks the clusters of a text; an invalid byte is its own cluster and breaks on both sides.
class ClusterWalker {
public:
    explicit ClusterWalker(std::string_view text) : text_(text) {}

    // The next cluster, or an empty view at the end of the text.
    std::string_view next() {
        const std::size_t start = position_;
        if (start >= text_.size())
            return {};
        utf8proc_int32_t previous = decodeAt(text_, position_);
        bool previousValid = previous >= 0;
        // Carried through the whole cluster, because some break rules look further back than two
        // neighbours. Four regional indicators in a row must split into two flags of 8 bytes each,
        // which no pairwise test could decide.
        utf8proc_int32_t state = 0;
        while (position_ < text_.size()) {
            const std::size_t here = position_;
            const utf8proc_int32_t current = decodeAt(text_, position_);
            const bool currentValid = current >= 0;
            if (!previousValid || !currentValid ||
                utf8proc_grapheme_break_stateful(previous, current, &state)) {
                // The code point just decoded opens the next cluster, so step back to its first
                // byte and let the next call decode it again.
                position_ = here;
                break;
            }
            // previousValid needs no update: the loop gets here only when `current` was valid too.
            previous = current;
        }
        return text_.substr(start, position_ - start);
    }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

bool isWhiteSpaceOrLineBreak(utf8proc_int32_t codepoint) {
    if (codepoint < 0)
        return false;
    // These have the control category, so the separator categories tested below would miss them.
    if ((codepoint >= 0x09 && codepoint <= 0x0D) || codepoint == 0x85)
        return true;
    const utf8proc_category_t category = utf8proc_category(codepoint);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
           category == UTF8PROC_CATEGORY_ZP;
}

} // namespace

std::vector<std::string_view> graphemeClusters(std::string_view text) {
    std::vector<std::string_view> clusters;
    ClusterWalker walker(text);
    // Before the end of the text a cluster holds at least one byte, so an empty view can only mean
    // the end.
    for (std::string_view cluster = walker.next(); !cluster.empty(); cluster = walker.next())
        clusters.push_back(cluster);
    return clusters;
}

std::string displayLabel(std::string_view text, std::size_t maximumClusters) {
    std::string cleaned;
    bool pendingSpace = false;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const utf8proc_int32_t codepoint = decodeAt(text, at);
        // Tested before the control characters are dropped, since tab and line feed are both;
        // dropping them would join two words. The space is only noted here and written ahead of
        // the next kept character, so "  a \n b " becomes "a b" with nothing at either end.
        if (isWhiteSpaceOrLineBreak(codepoint)) {
            pendingSpace = !cleaned.empty();
            continue;
        }
        if (codepoint < 0)
            continue;
        const utf8proc_category_t category = utf8proc_category(codepoint);
        // Zero-width joiners stay: emoji sequences need them.
        if (category == UTF8PROC_CATEGORY_CC ||
            (category == UTF8PROC_CATEGORY_CF && codepoint != 0x200D))
            continue;
        if (pendingSpace)
            cleaned += ' ';
        pendingSpace = false;
        cleaned.append(text.substr(start, at - start));
    }
    if (maximumClusters == 0)
        return {};
    // Counting stops at one past the maximum, so a very long text is not walked to its end just to
    // learn that it must be cut.
    if (graphemeCount(cleaned, maximumClusters) <= maximumClusters)
        return cleaned;
    std::string cut;
    ClusterWalker walker(cleaned);
    // Keeps one cluster fewer than the maximum, which leaves room for the ellipsis: "abcdef" cut
    // to 4 gives "abc…", and a maximum of 1 gives the ellipsis alone.
    for (std::size_t kept = 0; kept + 1 < maximumClusters; ++kept)
        cut.append(walker.next());
    // Trimmed so that no space stands before the ellipsis: "ab cdef" cut to 4 keeps "ab " and
    // gives "ab…".
    return std::string(trimmed(cut)) + "\u2026";
}

std::size_t graphemeCount(std::string_view text, std::size_t stopAfter) {
    std::size_t clusters = 0;
    ClusterWalker walker(text);
    // The result is at most stopAfter + 1. With the default, the largest std::size_t, the first
    // test always holds and the whole text is counted.
    while (clusters <= stopAfter && !walker.next().empty())
        ++clusters;
    return clusters;
}

std::string_view trimmed(std::string_view text) {
    // Starting values that cross over, so text with nothing but white space ends with start >= end
    // and yields an empty view. For "  ab " the scan leaves start at 2 and end at 4.
    std::size_t start = text.size();
    std::size_t end = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t here = at;
        if (!isWhiteSpaceOrLineBreak(decodeAt(text, at))) {
            start = std::min(start, here);
            end = at;
        }
    }
    return start < end ? text.substr(start, end - start) : std::string_view();
}

bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t size = text.size();
    while (i < size) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        // Bounds for the second byte only; later bytes always range from 80 to BF. E0 80 80 fails
        // because 80 is below A0, and ED A0 80 because A0 is above 9F.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0; // overlong
            if (lead == 0xED)
                high = 0x9F; // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90; // overlong
            if (lead == 0xF4)
                high = 0x8F; // past U+10FFFF
        } else {
            // Reached by stray continuation bytes, by C0 and C1, which could only begin overlong
            // forms, and by F5 and above.
            return false;
        }
        // A sequence cut off by the end of the text is invalid; this also keeps the loop below
        // within the text.
        if (size - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            const unsigned char min = k == 1 ? low : 0x80;
            const unsigned char max = k == 1 ? high : 0xBF;
            if (next < min || next > max)
                return false;
        }
        i += length;
    }
    return true;
}

std::string replacingAll(std::string_view text, std::string_view placeholder,
                         std::string_view replacement) {
    std::string result;
    std::size_t start = 0;
    // An empty placeholder would match at every position without moving on, so it ends the loop at
    // once and the text is copied unchanged. The search runs over `text`, not `result`: replacing
    // "X" by "XX" in "aXb" gives "aXXb".
    for (std::size_t found = text.find(placeholder);
         !placeholder.empty() && found != std::string_view::npos;
         found = text.find(placeholder, start)) {
        result.append(text.substr(start, found - start));
        result.append(replacement);
        start = found + placeholder.size();
    }
    result.append(text.substr(start));
    return result;
}

std::string asciiLowerCased(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

bool matchesWildcard(std::string_view pattern, std::string_view text) {
    if (pattern.find('*') == std::string_view::npos)
        return pattern == text;
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t star = pattern.find('*', start);
        // Without a further star, `star` is npos and substr clamps the length, so the last piece
        // is the rest of the pattern.
        pieces.push_back(pattern.substr(start, star - start));
        if (star == std::string_view::npos)
            break;
        start = star + 1;
    }
    std::size_t cursor = 0;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        const std::string_view piece = pieces[index];
        if (piece.empty())
            continue;
        // Taking the earliest match leaves the most text for the pieces after it. Searching from
        // the cursor keeps pieces from overlapping: "ab*b" does not match "ab", as the search for
        // "b" starts at 2.
        const std::size_t found = text.find(piece, cursor);
        if (found == std::string_view::npos || (index == 0 && found != 0))
            return false;
        cursor = found + piece.size();
    }
    // The last piece was found somewhere behind the others, but it must also close the text: "a*b"
    // matches "abcb" although the search stopped at the first "b", and fails on "abc".
    const std::string_view last = pieces.back();
    return last.empty() || text.ends_with(last);
}

} // namespace quotrix::UnicodeText
