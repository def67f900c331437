#include "kit/Digest.h"

#include "kit/SharedLibrary.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <openssl/evp.h>
#include <sys/random.h>

namespace quotrix {
namespace {

constexpr std::string_view standardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// `text` in the standard alphabet without its padding, or no value for a character outside it
// or a length no encoding gives (one character left over).
std::optional<std::string> decodedUnpadded(std::string_view text) {
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : text) {
        const std::size_t value = standardAlphabet.find(c);
        if (value == std::string_view::npos)
            return std::nullopt;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    // The bits past the last whole byte must be zero, as every encoder writes them.
    if ((buffer & ((1u << bits) - 1)) != 0)
        return std::nullopt;
    return out;
}

// OpenSSL's libcrypto, opened on the first digest rather than linked: loading it and binding
// its thousands of symbols would cost every start about a millisecond before the window shows.
struct Crypto {
    decltype(&EVP_Digest) digest;
    decltype(&EVP_sha256) sha256;
};

const Crypto& crypto() {
    static const Crypto once = [] {
        // The soname of OpenSSL 3; the package depends on the library holding it.
        SharedLibrary shared("libcrypto.so.3");
        Crypto api{};
        // As when a linked library is missing, nothing can go on: a digest decides whether a
        // saved session is the one expected.
        if (!shared.bind("EVP_Digest", api.digest) || !shared.bind("EVP_sha256", api.sha256)) {
            std::fprintf(stderr, "%s\n", shared.error().c_str());
            std::abort();
        }
        return api;
    }();
    return once;
}

} // namespace

std::string sha256(std::string_view bytes) {
    const Crypto& api = crypto();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    api.digest(bytes.data(), bytes.size(), digest, &length, api.sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string sha256Hex(std::string_view bytes) {
    return hexEncoded(sha256(bytes));
}

std::string hexEncoded(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

// The kernel's generator, which OpenSSL's only seeds from: asking it directly spares setting up
// OpenSSL's, several million instructions at start-up.
std::optional<std::string> secureRandomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t filled = 0; filled < count;) {
        const ssize_t got = getrandom(bytes.data() + filled, count - filled, 0);
        if (got < 0 && errno != EINTR)
            return std::nullopt;
        filled += got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    return bytes;
}

std::string base64Encoded(std::string_view bytes) {
    std::string text;
    text.reserve(4 * ((bytes.size() + 2) / 3));
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t taken = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            const auto byte = i < taken ? static_cast<unsigned char>(bytes[at + i]) : 0u;
            group = (group << 8) | byte;
        }
        // Three bytes are four characters of six bits; a short last group is padded with "=".
        for (std::size_t i = 0; i < 4; ++i)
            text += i <= taken ? standardAlphabet[(group >> (18 - 6 * i)) & 0x3F] : '=';
    }
    return text;
}

std::string base64URLEncoded(std::string_view bytes) {
    std::string text;
    for (const char c : base64Encoded(bytes)) {
        if (c == '+')
            text += '-';
        else if (c == '/')
            text += '_';
        else if (c != '=')
            text += c;
    }
    return text;
}

std::optional<std::string> base64Decoded(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    while (padding < text.size() && padding < 3 && text[text.size() - 1 - padding] == '=')
        ++padding;
    if (padding > 2)
        return std::nullopt;
    return decodedUnpadded(text.substr(0, text.size() - padding));
}

std::optional<std::string> base64URLDecoded(std::string_view text) {
    // Padding, when there is any, is whole: it fills the last group of four.
    const std::size_t unpadded = text.find_last_not_of('=') + 1;
    if (unpadded < text.size() && (text.size() % 4 != 0 || text.size() - unpadded > 2))
        return std::nullopt;
    text = text.substr(0, unpadded);
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
        else if (c == '+' || c == '/')
            return std::nullopt;
    }
    return decodedUnpadded(standard);
}

} // namespace quotrix
