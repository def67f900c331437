#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

// Small helpers shared by the fuzz targets.
namespace tandrel::fuzz {

// The fuzzer's input as text (any bytes, not necessarily UTF-8).
inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Splits at the first line feed: the part before it and the rest (empty when there is none).
inline std::pair<std::string_view, std::string_view> firstLine(std::string_view input) {
    const std::size_t end = input.find('\n');
    if (end == std::string_view::npos)
        return {input, {}};
    return {input.substr(0, end), input.substr(end + 1)};
}

// A property the code must keep; a broken one is a finding, reported like a crash.
inline void require(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", property);
        std::abort();
    }
}

} // namespace tandrel::fuzz
