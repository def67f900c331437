#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// User-perceived characters (extended grapheme clusters) of UTF-8 text. Bytes that are not
// valid UTF-8 count as one character each, so the clusters always concatenate to the input.
namespace quotrix::GraphemeClusters {

// The clusters of `text` in order, as views into it.
std::vector<std::string_view> split(std::string_view text);

// The number of clusters in `text`; stops counting once it passes `stopAfter`.
std::size_t count(std::string_view text, std::size_t stopAfter = static_cast<std::size_t>(-1));

} // namespace quotrix::GraphemeClusters
