#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The library's one home for digests, secure random bytes and Base64, each over plain bytes
// held in strings.
namespace quotrix {

// SHA-256 of `bytes`: 32 raw bytes, or as 64 lowercase hexadecimal digits.
std::string sha256(std::string_view bytes);
std::string sha256Hex(std::string_view bytes);

// Two lowercase hexadecimal digits per byte.
std::string hexEncoded(std::string_view bytes);

// `count` bytes from the system's secure generator; no value when it cannot give them.
std::optional<std::string> secureRandomBytes(std::size_t count);

// Standard Base64 with "=" padding, and the URL alphabet ("-", "_") without padding.
std::string base64Encoded(std::string_view bytes);
std::string base64URLEncoded(std::string_view bytes);

// Strict decoding: standard Base64 with its padding, "=" only at the end and only where it
// belongs; the URL alphabet with or without padding (a JSON Web Token's segments). Any other
// character, or a length no encoding gives, is no value.
std::optional<std::string> base64Decoded(std::string_view text);
std::optional<std::string> base64URLDecoded(std::string_view text);

} // namespace quotrix
