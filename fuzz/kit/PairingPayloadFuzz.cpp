// Pairing payload decoding. Input: a scanned text. Property: what `encodePairingPayload` writes
// for a decoded payload, `decodePairingPayload` reads back as an equal payload.
#include "fuzz/FuzzSupport.h"
#include "kit/PairingPayload.h"

using namespace quotrix;
using tandrel::fuzz::require;

namespace {

const std::set<std::string> knownProviders = {"claude-code", "codex", "openrouter", "x"};
const Timestamp now = timestampFromSecondsSince1970(1765872000); // 2025-12-16T08:00:00Z

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto decoded = decodePairingPayload(tandrel::fuzz::text(data, size), knownProviders, now);
    if (!decoded) {
        require(!decoded.error().message().empty(), "every error has a message");
        return 0;
    }
    const PairingPayload& payload = *decoded;
    require(payload.version == pairingFormatVersion, "a decoded payload has version 1");
    require(!payload.oauth || payload.oauth->accessToken == payload.secret,
            "the OAuth access token is the secret");
    require(!payload.name || !payload.name->empty(), "a decoded name is never empty");

    const auto encoded = encodePairingPayload(payload);
    require(encoded.ok(), "a decoded payload can be encoded");
    // Re-encoding may lengthen a text (escapes, numbers); beyond the length limit the decoder
    // rightly refuses it without reading.
    if (encoded->size() > maxPairingTextLength)
        return 0;
    const auto again = decodePairingPayload(*encoded, knownProviders, now);
    require(again.ok(), "an encoded payload decodes");
    require(*again == payload, "an encoded payload decodes to an equal payload");
    return 0;
}
