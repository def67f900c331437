// The expiry of a Codex access token (a JWT whose signature is not checked). Input: a token as
// found in the credential file; its bytes are also made into the payload part of a token.
// Property: a token whose payload is a JSON object with a numeric "exp" reads as that instant.
#include "app/sources/CodexSource.h"
#include "fuzz/FuzzSupport.h"
#include "kit/JSONValue.h"

#include <cmath>

using namespace quotrix;
using tandrel::fuzz::require;

namespace {

std::string base64URL(std::string_view bytes) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        text += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]};
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        text += {digits[v >> 18], digits[(v >> 12) & 63]};
    } else if (i + 2 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8;
        text += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63]};
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = tandrel::fuzz::text(data, size);
    (void)tandrel::tokenExpiry(std::string(input));

    const std::optional<Timestamp> expiry =
        tandrel::tokenExpiry("eyJhbGciOiJSUzI1NiJ9." + base64URL(input) + ".c2lnbmF0dXJl");
    const Decoded<JSONValue> claims = JSONValue::parse(input);
    const JSONValue* exp = claims ? claims->member("exp") : nullptr;
    const std::optional<double> seconds = exp ? exp->asNumber() : std::nullopt;
    if (seconds && std::isfinite(*seconds) && claims->asObject() != nullptr)
        require(expiry && secondsSince1970(*expiry) == *seconds, "a numeric exp claim is read");
    return 0;
}
