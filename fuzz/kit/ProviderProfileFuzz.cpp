// Provider profile decoding, quota evaluation of a reply, capture extraction and the URL
// matchers. Input: profile text, NUL, reply text, NUL, a captured or visited text. Properties:
// evaluation keeps one quota per spec in order (an optional one may be left out), with finite,
// non-negative amounts.
#include "fuzz/FuzzSupport.h"
#include "kit/JSONValue.h"
#include "kit/ProfileExecutor.h"
#include "kit/ProviderProfile.h"
#include "kit/StoredCredential.h"

#include <cmath>
#include <vector>

using namespace quotrix;
using tandrel::fuzz::require;

namespace {

// The input up to the next NUL, consuming it.
std::string_view nextPart(std::string_view& input) {
    const std::size_t end = input.find('\0');
    const std::string_view part = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    return part;
}

const Timestamp now = timestampFromSecondsSince1970(1735787045.6); // 2025-01-02T03:04:05.6Z

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = tandrel::fuzz::text(data, size);
    const std::string_view profileText = nextPart(input);
    const std::string_view replyText = nextPart(input);
    const std::string_view captured = input;

    const Decoded<ProviderProfile> decoded = ProviderProfile::decode(profileText);
    if (!decoded) {
        require(!decoded.error().message.empty() ||
                    decoded.error().kind != DecodingError::Kind::dataCorrupted,
                "a data-corrupted error says why");
        return 0;
    }
    const ProviderProfile& profile = *decoded;

    const Decoded<JSONValue> reply = JSONValue::parse(replyText);
    const QuotaPayload payload =
        ProfileExecutor::payload(profile, reply ? *reply : JSONValue(), now);
    // Each spec on its own gives its quota, none only when it is optional; together they give
    // the same quotas in the profile's order.
    std::vector<Quota> oneByOne;
    for (const QuotaSpec& spec : profile.quotas) {
        ProviderProfile single = profile;
        single.quotas = {spec};
        const QuotaPayload alone =
            ProfileExecutor::payload(single, reply ? *reply : JSONValue(), now);
        require(alone.quotas.size() == 1 || (spec.isOptional && alone.quotas.empty()),
                "one quota per spec, none only for an optional one");
        oneByOne.insert(oneByOne.end(), alone.quotas.begin(), alone.quotas.end());
    }
    require(payload.quotas == oneByOne, "quotas keep the profile's order");
    for (const Quota& quota : payload.quotas) {
        require(std::isfinite(quota.used) && quota.used >= 0, "used is finite, not negative");
        require(std::isfinite(quota.limit) && quota.limit >= 0, "limit is finite, not negative");
    }
    if (reply)
        (void)ProfileExecutor::replyError(profile, *reply);
    (void)payload.encode();

    const AuthSpec auth = profile.resolvedAuth();
    (void)auth.matchesSuccessURL(captured);
    (void)auth.matchesObservedRequest(captured);
    if (auth.capture)
        for (const CaptureSpec& capture : *auth.capture)
            (void)capture.extract(captured);
    (void)profile.resolvedCredential();
    (void)profile.resolvedBrand().rgb();
    (void)profile.resolvedHeaders(captured);
    (void)StoredCredential::fromKey(std::string(captured)).requestHeaders(profile);
    return 0;
}
