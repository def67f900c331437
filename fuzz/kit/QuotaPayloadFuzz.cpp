// Quota payload decoding and the contract's timestamp rules. Input: a payload text, also read
// as a timestamp text. Properties: a decoded payload encodes to a text that decodes to an equal
// payload; a strict timestamp formats back to exactly its own text.
#include "fuzz/FuzzSupport.h"
#include "kit/QuotaPayload.h"

using namespace quotrix;
using tandrel::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = tandrel::fuzz::text(data, size);

    if (const std::optional<Timestamp> strict = ContractTime::parseStrict(input))
        require(ContractTime::format(*strict) == input, "a strict timestamp formats back");
    if (const std::optional<Timestamp> lenient = ContractTime::parseLenient(input))
        (void)ContractTime::format(*lenient);

    const Decoded<QuotaPayload> decoded = QuotaPayload::decode(input);
    if (!decoded)
        return 0;
    const std::string encoded = decoded->encode();
    const Decoded<QuotaPayload> again = QuotaPayload::decode(encoded);
    require(again.ok(), "an encoded payload decodes");
    require(*again == *decoded, "an encoded payload decodes to an equal payload");
    (void)decoded->quota("five_hour", 0);
    (void)decoded->failed(QuotaError::network).encode();
    return 0;
}
