#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Unicode-aware views of UTF-8 text. Bytes that are not valid UTF-8 count as one character
// each and are never white space, so no operation fails and clusters concatenate to the input.
namespace quotrix::UnicodeText {

// The user-perceived characters (extended grapheme clusters) of `text` in order.
std::vector<std::string_view> graphemeClusters(std::string_view text);

// The number of user-perceived characters in `text`; stops counting once it passes `stopAfter`.
std::size_t graphemeCount(std::string_view text,
                          std::size_t stopAfter = static_cast<std::size_t>(-1));

// `text` without leading and trailing white space and line breaks (general categories Zs, Zl,
// Zp, U+0009...U+000D and U+0085).
std::string_view trimmed(std::string_view text);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUTF8(std::string_view text);

// A service's text made fit to show as a label: control and format characters (bidirectional
// overrides among them) and invalid bytes dropped, runs of white space as one space, trimmed,
// and cut to `maximumClusters` user-perceived characters, the last of them "…" when cut.
std::string displayLabel(std::string_view text, std::size_t maximumClusters);

// `text` with A-Z as a-z and every other byte unchanged, as hosts, schemes and header names
// compare.
std::string asciiLowerCased(std::string_view text);

// "*" stands for any run of characters, including none; everything else matches itself.
bool matchesWildcard(std::string_view pattern, std::string_view text);

// `text` with every `placeholder` replaced by `replacement`; inserted text is not searched again.
std::string replacingAll(std::string_view text, std::string_view placeholder,
                         std::string_view replacement);

} // namespace quotrix::UnicodeText
